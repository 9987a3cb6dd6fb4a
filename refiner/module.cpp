// refiner: turns a map document into the enriched map that every consumer
// reads (node records, call-edge counts, skims) and writes it from the
// command line. The shims live in bind/.
//
// The tables the enriched map hands through are the caller's own objects,
// and so are the item values the node records carry; the core computes the
// ids, order, containment, classifications, counts and texts, and the
// binding fills them in around the caller's objects.
#include "core/py/own.h"
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "refiner/bind/bindings.h"
#include "refiner/bind/records.h"
#include "refiner/nodes.h"
#include "refiner/skims.h"

namespace py = pybind11;
namespace b = refiner::bind;

namespace {

py::tuple function_kinds() {
  py::tuple out(refiner::kFunctionKinds.size());
  for (std::size_t i = 0; i < refiner::kFunctionKinds.size(); ++i)
    out[i] = py::str(std::string(refiner::kFunctionKinds[i]));
  return out;
}

// The very objects the node records are filled by.
py::tuple enrichment_fields() {
  py::tuple fields(refiner::kEnrichmentFields.size());
  for (std::size_t i = 0; i < refiner::kEnrichmentFields.size(); ++i) fields[i] = b::keys().enrichment[i];
  return fields;
}

void main_shim() { core::py::run_command_line(b::run_main); }

}  // namespace

PYBIND11_MODULE(refiner, m) {
  core::py::register_errors();
  b::init_keys();
  m.doc() = "Turns the analyzer's map into the enriched map: node records, call-edge counts, skims.";

  m.attr("PATH_SPLIT_RE") = core::py::compile_pattern("[\\\\/]+");
  m.attr("FUNCTION_KINDS") = function_kinds();
  m.attr("ENRICHMENT_FIELDS") = enrichment_fields();
  m.attr("SKIM_MAX_STEPS") = refiner::skims::kMaxSteps;

  m.def("UI_category_of", &b::UI_category_of, py::arg("type_name"),
        "The display category of a structure-item type: \"function\", \"style\" or \"class\".");
  m.def("graph_role_of", &b::graph_role_of, py::arg("item"),
        "How a graph view draws a structure item: \"function\", \"style\" or \"class\".");
  m.def("module_graph_role", &b::module_graph_role, py::arg("f"),
        "The graph role of a file's module node: always \"class\", a file being a container.");
  m.def("dir_node_id", &b::dir_node_id, py::arg("dir_parts"),
        "The node id of a directory: \"dir::\" and its components joined with \"/\".");
  m.def("build_skims", &b::build_skims, py::arg("data"), py::arg("candidate_edges") = py::none(),
        py::arg("max_steps") = refiner::skims::kMaxSteps,
        "Scope id to its skim, the one-level outline of the scope's body. max_steps=None: no cap.");
  m.def("build_nodes", &b::build_nodes, py::arg("data"),
        "The node table of a map document: a module node per file, then its structure items.");
  // The node walk recurses over structure trees: it runs on a big-stack worker.
  m.attr("build_nodes") = py::module_::import("deepcall").attr("on_deep_call")(m.attr("build_nodes"));
  m.def("load_call_edges", &b::load_call_edges, py::arg("data"),
        "(caller, callee) to the number of call sites of that edge, in first-occurrence order.");
  m.def("build_candidate_edges", &b::build_candidate_edges, py::arg("data"),
        "A new empty list: the dispatch candidates are filled in later by the code index.");
  m.def("parse", &b::parse, py::arg("data"),
        "The enriched map of a map document; its tables are the document's own objects.");
  m.def("_split_top_level_args", &b::split_top_level_args, py::arg("arg_text"),
        "The top-level arguments of a call's argument text, each trimmed.");
  m.def("_main", &main_shim, "The command line: refine a map document into a JSON file.");
  b::offer_skim_entries();
  b::offer_parse_entry();
  core::py::note_own_functions(m);
}
