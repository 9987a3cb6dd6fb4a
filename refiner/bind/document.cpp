// The enriched map, its tables the document's own objects, and the command
// line that writes it.
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/own.h"
#include "refiner/bind/bindings.h"
#include "refiner/bind/host_values.h"
#include "refiner/bind/records.h"
#include "refiner/cli.h"
#include "refiner/enriched.h"

namespace refiner::bind {

py::dict build_nodes_reusing(py::handle data, const host::NodePieces* before, host::NodePieces* after);  // nodes.cpp

namespace {

struct NodeReuse {
  const host::NodePieces* before = nullptr;
  host::NodePieces* after = nullptr;
};

// The node table: the module's own build_nodes (which runs on a big-stack
// worker) with the earlier records to copy, on such a worker as well; one
// the host put in place is called.
py::object node_table(py::handle data, const NodeReuse* reuse) {
  py::object fn = py::module_::import("refiner").attr("build_nodes");
  const bool plain = reuse == nullptr || (reuse->before == nullptr && reuse->after == nullptr);
  if (plain || !core::py::is_own_function(fn, "refiner", "build_nodes")) return fn(data);
  py::cpp_function job([data, reuse]() { return build_nodes_reusing(data, reuse->before, reuse->after); });
  return py::module_::import("deepcall").attr("on_deep_call")(job)();
}

py::object enriched_value(py::handle data, py::handle key, std::string_view name, const NodeReuse* reuse) {
  switch (enriched_source(name)) {
    // Through the module attribute, so the exported wrapper is what runs.
    case EnrichedSource::Nodes: return node_table(data, reuse);
    case EnrichedSource::NewList: return py::list();
    case EnrichedSource::Document: break;
  }
  return get_or(data, key, core::py::to_python(enriched_default(name)));
}

py::dict parse_with(py::handle data, const NodeReuse* reuse) {
  const Keys& k = keys();
  require_dict(data, "the map document");
  py::dict out;
  for (std::size_t i = 0; i < kEnrichedKeys.size(); ++i)
    set_item(out, k.enriched[i], enriched_value(data, k.enriched[i], kEnrichedKeys[i], reuse));
  return out;
}

PyObject* parse_reusing_entry(PyObject* data, const host::NodePieces* before, host::NodePieces* after) noexcept {
  return core::py::guarded_entry<PyObject*>(nullptr, [&] {
    const NodeReuse reuse{before, after};
    return parse_with(data, &reuse).release().ptr();
  });
}

}  // namespace

py::dict parse(py::handle data) { return parse_with(data, nullptr); }

void offer_parse_entry() {
  core::own::offer("refiner", host::kParseReusing, reinterpret_cast<core::own::Entry>(&parse_reusing_entry));
}

void run_main() {
  auto argparse = py::module_::import("argparse");
  auto os = py::module_::import("os");
  py::object ap = argparse.attr("ArgumentParser")(
      py::arg("description") = "Parse a terrain2 raw IR into the enriched map.");
  ap.attr("add_argument")("raw", py::arg("help") = "path to terrain2's raw IR json");
  ap.attr("add_argument")("--out", py::arg("help") = "output path (default: <raw>.parsed.json)");
  ap.attr("add_argument")("--pretty", py::arg("action") = "store_true", py::arg("help") = "indent the output");
  py::object args = ap.attr("parse_args")();

  // Paths go to the file system as the bytes the host would pass.
  const std::string raw = os.attr("fsencode")(args.attr("raw")).cast<std::string>();
  py::object out_arg = args.attr("out");
  const std::string out = out_arg.is_none() ? std::string() : os.attr("fsencode")(out_arg).cast<std::string>();
  const bool pretty = core::py::truthy(args.attr("pretty"));
  const std::string summary = core::py::nogil([&] { return cli::run(raw, out, pretty); });
  py::print(os.attr("fsdecode")(py::bytes(summary)));
}

}  // namespace refiner::bind
