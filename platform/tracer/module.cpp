// tracer: traced runs of project code and each project's last recorded
// execution. This build has no tracer yet: nothing is recorded, and the two
// running operations refuse with a message the agent can show.
#include <pybind11/pybind11.h>

#include "core/paths.h"
#include "core/py/args.h"
#include "core/py/bridge.h"

namespace py = pybind11;

namespace {

constexpr const char* kUnavailable = "traced runs are not available: this build has no tracer";

}  // namespace

PYBIND11_MODULE(tracer, m) {
  core::py::register_errors();
  m.doc() = "Traced runs of project code and the project's last recorded execution (none in this build).";
  m.attr("EXECUTION_IR_NAME") = "lastExecutionParsedIR.json";
  m.def("run_entry_traced", [](const py::args&) -> py::object { throw std::runtime_error(kUnavailable); },
        "Runs a repro file under call tracing (unavailable in this build: raises RuntimeError).");
  m.def("execute_and_observe", [](const py::args&) -> py::object { throw std::runtime_error(kUnavailable); },
        "Runs a project file under call tracing and records it (unavailable in this build: raises RuntimeError).");
  m.def("load_execution_ir", [](const py::object&) { return py::none(); }, py::arg("root"),
        "The project's last recorded execution, or None: nothing is recorded in this build.");
  m.def("_norm_path", [](const py::object& path) { return core::paths::normpath(core::py::name_arg(path, "path")); },
        py::arg("path"), "A file path in the form recorded executions name it (normalized).");
}
