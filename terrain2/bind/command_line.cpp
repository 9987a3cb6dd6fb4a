// Python binding of the analyzer's command line: the host's argparse reads
// the arguments; the module's own driver's document goes to JSON text
// without becoming host objects.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "terrain2/bind/bindings.h"
#include "core/py/gc.h"
#include "terrain2/assemble/command_line.h"
#include "terrain2/assemble/compaction.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/driver.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;
using core::Json;

namespace terrain2::bind {

namespace {

constexpr const char* kHelpT =
    "Dedupe calls by (caller, callee) before edge resolution (collapses e.g. strcmp x5 in a loop down to one "
    "site per edge). Only affects edges' sites lists -- per-scope \"calls\" are already deduped by name.";
constexpr const char* kHelpPrune =
    "Experimental and lossy: keep only the first call in each consecutive same-caller run -- discards distinct "
    "callees too, not just repeats. Can gut the call graph for module-level scripts; separate from -t on "
    "purpose.";
constexpr const char* kHelpPretty =
    "Pretty-print with indent=2 for human reading. Default is compact -- the indentation alone roughly doubles "
    "file size for zero information gain, and every consumer reads this with json.load either way.";

// The command line's arguments, parsed by the host's argparse.
py::object parse_command_line(const py::module_& m) {
  py::module_ argparse = py::module_::import("argparse");
  py::object Path = py::module_::import("pathlib").attr("Path");
  py::object ap = argparse.attr("ArgumentParser")(py::arg("description") = m.attr("__doc__"),
                                                  py::arg("formatter_class") =
                                                      argparse.attr("RawDescriptionHelpFormatter"));
  ap.attr("add_argument")("target", py::arg("type") = Path, py::arg("help") = "File or directory to analyze");
  ap.attr("add_argument")("--out", py::arg("type") = Path, py::arg("default") = py::none(),
                          py::arg("help") = "Write JSON output here (default: stdout)");
  ap.attr("add_argument")("--skip", py::arg("action") = "append", py::arg("default") = py::list(),
                          py::arg("metavar") = "DIR",
                          py::arg("help") =
                              "Extra directory name to exclude (repeatable), on top of the vendor/build defaults");
  ap.attr("add_argument")("-t", py::arg("action") = "store_true", py::arg("help") = kHelpT);
  ap.attr("add_argument")("--prune-caller", py::arg("action") = "store_true", py::arg("help") = kHelpPrune);
  ap.attr("add_argument")("--pretty", py::arg("action") = "store_true", py::arg("help") = kHelpPretty);
  return ap.attr("parse_args")();
}

// The map document, made by the module's analyze_directory.
std::shared_ptr<const Json> cli_document(const py::module_& m, py::handle target, py::handle skip,
                                         as::CallCompaction transforms) {
  py::object driver = m.attr("analyze_directory");
  if (driver.ptr() != bound_driver) {
    // A host's replacement driver: its document, converted.
    py::object doc = driver(target, py::arg("skip_dirs") = skip,
                            py::arg("pre_edge_transform") = py::cast(transforms));
    return std::make_shared<const Json>(core::py::from_python(doc));
  }
  // The module's own driver: the document goes from the analysis to JSON
  // text without becoming host objects; the analysis runs on a big-stack
  // worker.
  py::cpp_function job(
      [transforms](py::object tgt, py::object names) {
        const std::string t = core::py::fs_path_arg(tgt, "target", true);
        const std::vector<std::string> s = core::py::fs_str_items(names, "a skip name");
        std::shared_ptr<const Json> result = core::py::nogil([&] { return as::cli_map(t, s, transforms); });
        return py::capsule(new std::shared_ptr<const Json>(std::move(result)),
                           [](void* p) { delete static_cast<std::shared_ptr<const Json>*>(p); });
      },
      py::name("analyze_directory"));
  py::capsule cap = m.attr("on_deep_call")(job)(target, skip);
  return *static_cast<std::shared_ptr<const Json>*>(cap.get_pointer());
}

// The document onto stdout, or atomically into --out with a summary line;
// either way written as a stream of pieces laid out on the workers. A
// host's document may hold what JSON cannot: its text is made whole before
// any of it reaches stdout.
void write_cli_output(const Json& doc, bool pretty, py::handle out_path, bool host_document) {
  const core::DumpOptions opt = pretty ? core::DumpOptions::indented(2, true) : core::DumpOptions::compact(true);
  if (out_path.is_none()) {
    py::object stdout_ = py::module_::import("sys").attr("stdout");
    py::object write = stdout_.attr("write");
    if (host_document) {
      std::string text;
      core::py::nogil([&] { text = core::dumps(doc, opt); });
      write(py::str(text));
    } else {
      py::gil_scoped_release nogil;
      assemble::stream_document(doc, opt, assemble::analyzer_threads(), [&](std::string_view piece) {
        py::gil_scoped_acquire gil;
        write(py::str(piece.data(), piece.size()));
      });
    }
    write(py::str("\n"));
    stdout_.attr("flush")();
    return;
  }
  const std::string path = core::py::fs_path_arg(out_path, "--out", true);
  core::py::nogil([&] { as::write_document_file(doc, opt, path); });
  const as::CliCounts n = as::cli_counts(doc);
  py::print(py::str("Wrote structure for {} file(s), {} resolved call edge(s) to {} ({} unindexed)")
                .format(n.files, n.edges, out_path, n.unindexed));
}

void run_main(py::module_ m) {
  py::object args = parse_command_line(m);
  py::object target = args.attr("target");
  if (!target.attr("exists")().cast<bool>()) {
    py::module_ sys = py::module_::import("sys");
    py::object err = sys.attr("stderr");
    err.attr("write")(py::str("error: {} does not exist\n").format(target));
    err.attr("flush")();
    sys.attr("exit")(1);
    return;
  }
  py::set skip;
  for (py::handle n : m.attr("DEFAULT_SKIP_DIRS")) skip.add(n);
  for (py::handle n : args.attr("skip")) skip.add(n);
  as::CallCompaction transforms{args.attr("t").cast<bool>(), args.attr("prune_caller").cast<bool>()};
  const bool pretty = args.attr("pretty").cast<bool>();
  // The previous run's document goes now, off this thread.
  if (as::kept_document()) as::cli_reclaimer().discard(std::move(as::kept_document()));
  const bool host_document = m.attr("analyze_directory").ptr() != bound_driver;
  as::kept_document() = cli_document(m, target, skip, transforms);
  write_cli_output(*as::kept_document(), pretty, args.attr("out"), host_document);
}

}  // namespace

void bind_command_line(py::module_& m) {
  m.def("main", [m]() { core::py::run_command_line([&] { run_main(m); }); }, "The analyzer's command line.");
}

}  // namespace terrain2::bind
