// refiner: turns a map document into the enriched map that every consumer
// reads (node records, call-edge counts, skims) and writes it from the
// command line.
//
// The tables the enriched map hands through are the caller's own objects,
// and so are the item values the node records carry; the C++ below computes
// the ids, order, containment, classifications, counts and texts, and this
// layer fills them in around the caller's objects.
#include <pybind11/pybind11.h>

#include <optional>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/gc.h"
#include "refiner/cli.h"
#include "refiner/nodes.h"
#include "refiner/skims.h"
#include "refiner/utilities.h"

namespace py = pybind11;

namespace {

// Interned keys and constant texts, made once and kept for the process.
struct Names {
  using Key = core::py::Key;
  Key schema{"schema"}, root{"root"}, symbols{"symbols"}, edges{"edges"}, candidate_edges{"candidate_edges"},
      references{"references"}, external_calls{"external_calls"}, inheritance{"inheritance"}, defs{"defs"},
      flow{"flow"}, third_party{"third_party"}, other_files{"other_files"}, unindexed{"unindexed"},
      skipped_dirs{"skipped_dirs"}, files{"files"}, path{"path"}, docstring{"docstring"}, structure{"structure"},
      qualified_name{"qualified_name"}, name{"name"}, start_line{"start_line"}, end_line{"end_line"},
      type{"type"}, children{"children"}, id{"id"}, label{"label"}, symbolKind{"symbolKind"},
      UI_category{"UI_category"}, graph_role{"graph_role"}, group{"group"}, line{"line"}, rhs{"rhs"},
      aug{"aug"}, indent{"indent"}, text{"text"}, kind{"kind"}, reason{"reason"}, args{"args"},
      caller{"caller"}, callee{"callee"}, sites{"sites"}, callee_name{"callee_name"},
      candidates{"candidates"}, function{"function"}, style{"style"}, module{"module"}, Module{"Module"},
      unresolved{"unresolved"}, class_{"class"};
  py::object enrichment[refiner::kEnrichmentFields.size()];

  Names() {
    for (std::size_t i = 0; i < refiner::kEnrichmentFields.size(); ++i)
      enrichment[i] = py::str(std::string(refiner::kEnrichmentFields[i]));
  }
  const Key& of(refiner::Kind k) const {
    switch (k) {
      case refiner::Kind::Function: return function;
      case refiner::Kind::Style: return style;
      case refiner::Kind::Class: break;
    }
    return class_;
  }
};
const Names* N = nullptr;

using core::py::find_item;
using core::py::set_item;

void require_dict(py::handle v, const char* what) { core::py::dict_arg(v, what); }

// The value under `key`, or the host's KeyError naming it.
py::object need(py::handle record, py::handle key) {
  PyObject* v = find_item(record, key);
  if (!v) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

py::object get_or(py::handle record, py::handle key, py::object fallback) {
  PyObject* v = find_item(record, key);
  return v ? py::reinterpret_borrow<py::object>(v) : std::move(fallback);
}

// The UTF-8 text of a str; lone surrogates raise, as encoding it would.
std::string utf8(py::handle s) { return core::py::str_arg(s, "a str"); }

// The host's text form of a value (str() of it).
std::string text_of(py::handle v) {
  if (PyUnicode_Check(v.ptr())) return utf8(v);
  return utf8(py::str(v));
}

std::int64_t int_of(py::handle v, const char* what) { return core::py::int64_field(v, what, "an integer", true); }

refiner::Kind kind_of_type(py::handle type) {
  if (!PyUnicode_Check(type.ptr())) return refiner::Kind::Class;
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(type.ptr(), &n);
  if (!p) {  // lone surrogates: equal to none of the ASCII names
    PyErr_Clear();
    return refiner::Kind::Class;
  }
  return refiner::kind_of(std::string_view(p, static_cast<std::size_t>(n)));
}

// ---- node records -----------------------------------------------------------

struct Gathered {
  std::vector<refiner::FileSource> files;
  std::vector<py::object> file_records;
  std::vector<py::object> paths;
  std::vector<refiner::ItemSource> items;
  std::vector<py::object> item_records;
};

void gather_items(py::handle items, std::size_t file, std::ptrdiff_t parent, Gathered& g) {
  core::DepthGuard guard;
  for (py::handle h : items) {
    auto item = py::reinterpret_borrow<py::object>(h);
    require_dict(item, "a structure item");
    std::string qualified_name = text_of(need(item, N->qualified_name));
    need(item, N->name);
    need(item, N->start_line);
    const refiner::Kind kind = kind_of_type(need(item, N->type));
    const auto self = static_cast<std::ptrdiff_t>(g.items.size());
    g.items.push_back({file, parent, std::move(qualified_name), kind});
    g.item_records.push_back(item);
    gather_items(need(item, N->children), file, self, g);
  }
}

Gathered gather_files(py::handle data) {
  require_dict(data, "the map document");
  Gathered g;
  PyObject* files = find_item(data, N->files);
  if (!files) return g;
  for (py::handle h : py::handle(files)) {
    auto f = py::reinterpret_borrow<py::object>(h);
    require_dict(f, "a file record");
    py::object path = need(f, N->path);
    if (!PyUnicode_Check(path.ptr())) throw core::TypeError("a file record's path must be a str");
    const std::size_t index = g.files.size();
    g.files.push_back({utf8(path)});
    g.file_records.push_back(f);
    g.paths.push_back(path);
    if (PyObject* structure = find_item(f, N->structure)) gather_items(structure, index, -1, g);
  }
  return g;
}

void fill_module_node(py::dict& rec, const refiner::NodePlan& p, const Gathered& g) {
  const py::int_ zero(0);
  const py::object& f = g.file_records[p.source];
  set_item(rec, N->label, py::str(std::string(refiner::path_label(g.files[p.source].path))));
  set_item(rec, N->path, g.paths[p.source]);
  set_item(rec, N->start_line, zero);
  set_item(rec, N->symbolKind, N->Module);
  set_item(rec, N->UI_category, N->module);
  set_item(rec, N->graph_role, N->class_);
  set_item(rec, N->group, py::none());
  if (PyObject* doc = find_item(f, N->docstring)) set_item(rec, N->docstring, doc);
}

void fill_item_node(py::dict& rec, const refiner::NodePlan& p, const Gathered& g) {
  const py::object& item = g.item_records[p.source];
  py::object start = need(item, N->start_line);
  set_item(rec, N->label, need(item, N->name));
  set_item(rec, N->path, g.paths[g.items[p.source].file]);
  set_item(rec, N->start_line, start);
  PyObject* end = find_item(item, N->end_line);
  set_item(rec, N->end_line, end ? py::handle(end) : py::handle(start));
  set_item(rec, N->symbolKind, need(item, N->type));
  set_item(rec, N->UI_category, N->of(p.kind));
  set_item(rec, N->graph_role, N->of(p.kind));
  set_item(rec, N->group, py::str(p.group));
  for (const auto& field : N->enrichment)
    if (PyObject* v = find_item(item, field)) set_item(rec, field, v);
}

// The node table; the records carry the items' own values.
py::dict build_nodes(py::object data) {
  const Gathered g = gather_files(data);
  const std::vector<refiner::NodePlan> plan = refiner::plan_nodes(g.files, g.items);
  py::dict table;
  for (const refiner::NodePlan& p : plan) {
    py::str id(p.id);
    py::dict rec;
    set_item(rec, N->id, id);
    if (p.module) fill_module_node(rec, p, g);
    else fill_item_node(rec, p, g);
    set_item(table, id, rec);
  }
  return table;
}

// ---- skims ------------------------------------------------------------------

// Calls f(key, value) for each entry of a dict, in order.
template <class F>
void each_item(py::handle d, const char* what, F&& f) {
  require_dict(d, what);
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d.ptr(), &pos, &k, &v))
    f(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v));
}

std::int64_t indent_of(py::handle entry) {
  PyObject* v = find_item(entry, N->indent);
  return v ? int_of(v, "indent") : 0;
}

std::string args_of(py::handle entry) {
  PyObject* v = find_item(entry, N->args);
  return v ? text_of(v) : std::string();
}

std::vector<refiner::skims::Site> sites_of(py::handle sites) {
  std::vector<refiner::skims::Site> out;
  for (py::handle s : sites) {
    require_dict(s, "a call site");
    const std::int64_t line = int_of(need(s, N->line), "line");
    out.push_back({line, args_of(s), indent_of(s)});
  }
  return out;
}

void gather_defs(py::handle data, refiner::skims::Tables& t) {
  namespace sk = refiner::skims;
  if (PyObject* defs = find_item(data, N->defs)) {
    each_item(defs, "defs", [&](py::handle scope, py::handle names) {
      sk::DefScope d{text_of(scope), {}};
      each_item(names, "a scope's definitions", [&](py::handle name, py::handle entries) {
        std::vector<sk::DefEntry> list;
        for (py::handle e : entries) {
          require_dict(e, "a definition");
          PyObject* aug = find_item(e, N->aug);
          const bool is_aug = aug && core::py::truthy(aug);
          std::string rhs = text_of(need(e, N->rhs));
          const std::int64_t line = int_of(need(e, N->line), "line");
          list.push_back({line, std::move(rhs), is_aug, indent_of(e)});
        }
        d.names.emplace_back(text_of(name), std::move(list));
      });
      t.defs.push_back(std::move(d));
    });
  }
}

void gather_flow(py::handle data, refiner::skims::Tables& t) {
  namespace sk = refiner::skims;
  if (PyObject* flow = find_item(data, N->flow)) {
    each_item(flow, "flow", [&](py::handle scope, py::handle entries) {
      sk::FlowScope f{text_of(scope), {}};
      for (py::handle e : entries) {
        require_dict(e, "a flow line");
        const std::int64_t line = int_of(need(e, N->line), "line");
        f.lines.push_back({line, text_of(need(e, N->text)), indent_of(e)});
      }
      t.flow.push_back(std::move(f));
    });
  }
}

void gather_external_calls(py::handle data, refiner::skims::Tables& t) {
  namespace sk = refiner::skims;
  if (PyObject* ext = find_item(data, N->external_calls)) {
    each_item(ext, "external_calls", [&](py::handle scope, py::handle entries) {
      sk::ExternalScope x{text_of(scope), {}};
      for (py::handle e : entries) {
        require_dict(e, "an external call");
        PyObject* kind = find_item(e, N->kind);
        const bool unresolved =
            kind && PyUnicode_Check(kind) && PyUnicode_Compare(kind, N->unresolved.ptr()) == 0;
        std::string reason;
        if (unresolved)
          if (PyObject* r = find_item(e, N->reason); r && r != Py_None && core::py::truthy(r)) reason = text_of(r);
        const std::int64_t line = int_of(need(e, N->line), "line");
        std::string name = text_of(need(e, N->name));
        x.calls.push_back({unresolved, std::move(reason), line, std::move(name), args_of(e), indent_of(e)});
      }
      t.external_calls.push_back(std::move(x));
    });
  }
}

void gather_edges(py::handle data, refiner::skims::Tables& t) {
  namespace sk = refiner::skims;
  if (PyObject* edges = find_item(data, N->edges)) {
    for (py::handle e : py::reinterpret_borrow<py::object>(edges)) {
      require_dict(e, "an edge");
      sk::Edge edge;
      edge.callee = text_of(need(e, N->callee));
      py::object sites = need(e, N->sites);
      edge.sites = sites_of(sites);
      if (!edge.sites.empty()) edge.caller = text_of(need(e, N->caller));
      t.edges.push_back(std::move(edge));
    }
  }
}

void gather_candidates(py::handle candidate_edges, refiner::skims::Tables& t) {
  namespace sk = refiner::skims;
  if (!candidate_edges.is_none() && core::py::truthy(candidate_edges)) {
    for (py::handle c : candidate_edges) {
      require_dict(c, "a candidate edge");
      PyObject* sites = find_item(c, N->sites);
      if (!sites) continue;
      sk::Candidate cand;
      cand.sites = sites_of(sites);
      if (cand.sites.empty()) continue;
      cand.caller = text_of(need(c, N->caller));
      cand.callee_name = text_of(need(c, N->callee_name));
      if (PyObject* ids = find_item(c, N->candidates); ids && ids != Py_None)
        for (py::handle id : py::reinterpret_borrow<py::object>(ids)) cand.candidates.push_back(text_of(id));
      t.candidates.push_back(std::move(cand));
    }
  }
}

refiner::skims::Tables gather_tables(py::handle data, py::handle candidate_edges) {
  require_dict(data, "the map document");
  refiner::skims::Tables t;
  gather_defs(data, t);
  gather_flow(data, t);
  gather_external_calls(data, t);
  gather_edges(data, t);
  gather_candidates(candidate_edges, t);
  return t;
}

py::dict build_skims(py::object data, py::object candidate_edges, py::object max_steps) {
  std::optional<std::int64_t> cap;
  if (!max_steps.is_none()) cap = int_of(max_steps, "max_steps");
  const refiner::skims::Tables tables = gather_tables(data, candidate_edges);
  std::vector<std::pair<std::string, std::string>> skims;
  {
    py::gil_scoped_release nogil;
    skims = refiner::skims::build(tables, cap);
  }
  py::dict out;
  for (const auto& [scope, text] : skims) set_item(out, py::str(scope), py::str(text));
  return out;
}

// ---- utilities --------------------------------------------------------------

py::dict load_call_edges(py::object data) {
  require_dict(data, "the map document");
  std::vector<refiner::CallEdgeCount> edges;
  for (py::handle e : need(data, N->edges)) {
    require_dict(e, "an edge");
    py::object caller = need(e, N->caller);
    py::object callee = need(e, N->callee);
    py::object sites = need(e, N->sites);
    if (!PyUnicode_Check(caller.ptr()) || !PyUnicode_Check(callee.ptr()))
      throw core::TypeError("an edge's caller and callee must be str");
    const Py_ssize_t n = PyObject_Length(sites.ptr());
    if (n < 0) throw py::error_already_set();
    edges.push_back({utf8(caller), utf8(callee), static_cast<std::int64_t>(n)});
  }
  py::dict out;
  for (const auto& e : refiner::count_call_edges(std::move(edges)))
    set_item(out, py::make_tuple(py::str(e.caller), py::str(e.callee)), py::int_(e.sites));
  return out;
}

std::string dir_node_id(py::object dir_parts) {
  std::vector<std::string> parts;
  for (py::handle p : dir_parts) {
    if (!PyUnicode_Check(p.ptr()))
      throw core::TypeError("sequence item " + std::to_string(parts.size()) + ": expected str instance, " +
                            Py_TYPE(p.ptr())->tp_name + " found");
    parts.push_back(utf8(p));
  }
  return refiner::dir_node_id(parts);
}

py::list split_top_level_args(py::object arg_text) {
  if (!PyUnicode_Check(arg_text.ptr()))
    throw core::TypeError(std::string("arg_text must be a str, not ") + Py_TYPE(arg_text.ptr())->tp_name);
  py::list out;
  for (const auto& a : refiner::split_top_level_args(utf8(arg_text))) out.append(py::str(a));
  return out;
}

// ---- command line -----------------------------------------------------------

void run_main() {
  auto argparse = py::module_::import("argparse");
  auto os = py::module_::import("os");
  py::object ap = argparse.attr("ArgumentParser")(
      py::arg("description") = "Parse a terrain2 raw IR into the enriched map.");
  ap.attr("add_argument")("raw", py::arg("help") = "path to terrain2's raw IR json");
  ap.attr("add_argument")("--out", py::arg("help") = "output path (default: <raw>.parsed.json)");
  ap.attr("add_argument")("--pretty", py::arg("action") = "store_true",
                          py::arg("help") = "indent the output");
  py::object args = ap.attr("parse_args")();

  // Paths go to the file system as the bytes the host would pass.
  const std::string raw = os.attr("fsencode")(args.attr("raw")).cast<std::string>();
  py::object out_arg = args.attr("out");
  const std::string out = out_arg.is_none() ? std::string()
                                            : os.attr("fsencode")(out_arg).cast<std::string>();
  const bool pretty = core::py::truthy(args.attr("pretty"));
  std::string summary;
  {
    py::gil_scoped_release nogil;
    summary = refiner::cli::run(raw, out, pretty);
  }
  py::print(os.attr("fsdecode")(py::bytes(summary)));
}

// ---- the document and the small entry points ------------------------------

// The enriched map; its tables are the document's own objects.
py::dict parse(py::object data) {
  require_dict(data, "the map document");
  py::dict out;
  set_item(out, N->schema, get_or(data, N->schema, py::none()));
  set_item(out, N->root, get_or(data, N->root, py::none()));
  // Through the module attribute, so the exported wrapper is what runs.
  set_item(out, N->symbols, py::module_::import("refiner").attr("build_nodes")(data));
  set_item(out, N->edges, get_or(data, N->edges, py::list()));
  set_item(out, N->candidate_edges, py::list());
  set_item(out, N->references, get_or(data, N->references, py::list()));
  set_item(out, N->external_calls, get_or(data, N->external_calls, py::dict()));
  set_item(out, N->inheritance, get_or(data, N->inheritance, py::list()));
  set_item(out, N->defs, get_or(data, N->defs, py::dict()));
  set_item(out, N->flow, get_or(data, N->flow, py::dict()));
  set_item(out, N->third_party, get_or(data, N->third_party, py::dict()));
  set_item(out, N->other_files, get_or(data, N->other_files, py::list()));
  set_item(out, N->unindexed, get_or(data, N->unindexed, py::list()));
  set_item(out, N->skipped_dirs, get_or(data, N->skipped_dirs, py::list()));
  set_item(out, N->files, get_or(data, N->files, py::list()));
  return out;
}

py::object UI_category_of(py::object type_name) { return py::reinterpret_borrow<py::object>(N->of(kind_of_type(type_name)).handle()); }

py::object graph_role_of(py::object item) {
  require_dict(item, "a structure item");
  return py::reinterpret_borrow<py::object>(N->of(kind_of_type(need(item, N->type))).handle());
}

py::object module_graph_role(py::object) { return py::reinterpret_borrow<py::object>(N->class_.handle()); }

py::list build_candidate_edges(py::object) { return py::list(); }

py::tuple str_tuple(const auto& texts) {
  py::tuple out(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) out[i] = py::str(std::string(texts[i]));
  return out;
}

py::tuple enrichment_fields() {
  py::tuple fields(refiner::kEnrichmentFields.size());
  for (std::size_t i = 0; i < refiner::kEnrichmentFields.size(); ++i) fields[i] = N->enrichment[i];
  return fields;
}

void main_shim() { core::py::run_command_line(run_main); }

}  // namespace

PYBIND11_MODULE(refiner, m) {
  core::py::register_errors();
  N = new Names();  // kept for the process: the functions use it until exit
  m.doc() = "Turns the analyzer's map into the enriched map: node records, call-edge counts, skims.";

  m.attr("PATH_SPLIT_RE") = core::py::compile_pattern("[\\\\/]+");
  m.attr("FUNCTION_KINDS") = str_tuple(refiner::kFunctionKinds);
  m.attr("ENRICHMENT_FIELDS") = enrichment_fields();
  m.attr("SKIM_MAX_STEPS") = refiner::skims::kMaxSteps;

  m.def("UI_category_of", &UI_category_of, py::arg("type_name"),
        "The display category of a structure-item type: \"function\", \"style\" or \"class\".");
  m.def("graph_role_of", &graph_role_of, py::arg("item"),
        "How a graph view draws a structure item: \"function\", \"style\" or \"class\".");
  m.def("module_graph_role", &module_graph_role, py::arg("f"),
        "The graph role of a file's module node: always \"class\", a file being a container.");
  m.def("dir_node_id", &dir_node_id, py::arg("dir_parts"),
        "The node id of a directory: \"dir::\" and its components joined with \"/\".");
  m.def("build_skims", &build_skims, py::arg("data"), py::arg("candidate_edges") = py::none(),
        py::arg("max_steps") = refiner::skims::kMaxSteps,
        "Scope id to its skim, the one-level outline of the scope's body. max_steps=None: no cap.");
  m.def("build_nodes", &build_nodes, py::arg("data"),
        "The node table of a map document: a module node per file, then its structure items.");
  // The node walk recurses over structure trees: it runs on a big-stack worker.
  m.attr("build_nodes") = py::module_::import("deepcall").attr("on_deep_call")(m.attr("build_nodes"));
  m.def("load_call_edges", &load_call_edges, py::arg("data"),
        "(caller, callee) to the number of call sites of that edge, in first-occurrence order.");
  m.def("build_candidate_edges", &build_candidate_edges, py::arg("data"),
        "A new empty list: the dispatch candidates are filled in later by the code index.");
  m.def("parse", &parse, py::arg("data"),
        "The enriched map of a map document; its tables are the document's own objects.");
  m.def("_split_top_level_args", &split_top_level_args, py::arg("arg_text"),
        "The top-level arguments of a call's argument text, each trimmed.");
  m.def("_main", &main_shim, "The command line: refine a map document into a JSON file.");
}
