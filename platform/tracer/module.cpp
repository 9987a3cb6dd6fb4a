// tracer: traced runs of project code and each project's last recorded
// execution. The arguments are read and converted with the interpreter held;
// the run, the sorting and the record run without it.
#include <Python.h>
#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "platform/tracer/keys.h"
#include "platform/tracer/observe.h"
#include "platform/tracer/record.h"
#include "platform/tracer/run.h"

namespace py = pybind11;
using namespace pybind11::literals;
using core::py::fs_path_arg;
using core::py::nogil;

namespace {

// A number of seconds (booleans are not); anything else is no limit given.
std::optional<double> seconds_of(py::handle h) {
  // Python's bool is a subclass of int, so PyLong_Check alone would take True as a limit of one
  // second.
  if (PyBool_Check(h.ptr()) || !(PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr()))) return std::nullopt;
  const double d = PyFloat_AsDouble(h.ptr());
  // -1.0 is both a legal value and the error return, so the pending error decides. An int too
  // large for a double ends here; without the clear, its OverflowError would stay set and surface
  // at some later, unrelated call.
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

// Copies the arguments into C++ values, so that the request can be used once the interpreter is
// released. A timeout of None, "5" or 0 ends as the default limit.
tracer::RunRequest request_of(const py::object& path, const py::object& root, const py::object& timeout) {
  tracer::RunRequest request;
  request.entry = fs_path_arg(path, "path");
  request.root = fs_path_arg(root, "root");
  request.limit = tracer::limit_or_default(seconds_of(timeout));
  return request;
}

// Answers nullopt for anything but a str, which lets map_view skip a malformed entry instead of
// failing the whole call.
std::optional<std::string> text_of(py::handle h) {
  if (!PyUnicode_Check(h.ptr())) return std::nullopt;
  return core::py::utf8(h);
}

// What sorting reads of the refined map; malformed entries are skipped.
tracer::MapView map_view(const py::object& enriched) {
  const py::dict map = core::py::dict_arg(enriched, "enriched");
  tracer::MapView view;
  if (map.contains("symbols") && py::isinstance<py::dict>(map["symbols"]))
    for (auto [id, record] : py::reinterpret_borrow<py::dict>(map["symbols"])) {
      const std::optional<std::string> key = text_of(id);
      if (!key) continue;
      // A symbol without a dict record or a text label is still added: sort_call needs its id to
      // tell a known callee from an unknown one.
      std::optional<std::string> label;
      if (py::isinstance<py::dict>(record)) {
        const py::dict r = py::reinterpret_borrow<py::dict>(record);
        if (r.contains("label")) label = text_of(r["label"]);
      }
      view.add_symbol(*key, label);
    }
  // Reads one list of the map into a set of pair keys, so an entry given twice counts once. An
  // entry needs text under both fields: caller "a" and callee "b" become "a\nb". The second field
  // differs by list, since a candidate edge gives only the callee's name.
  const auto pairs = [&](const char* list, const char* second, std::unordered_set<std::string>& into) {
    if (!map.contains(list) || !py::isinstance<py::list>(map[list])) return;
    for (py::handle item : py::reinterpret_borrow<py::list>(map[list])) {
      if (!py::isinstance<py::dict>(item)) continue;
      const py::dict e = py::reinterpret_borrow<py::dict>(item);
      if (!e.contains("caller") || !e.contains(second)) continue;
      const std::optional<std::string> a = text_of(e["caller"]), b = text_of(e[second]);
      if (a && b) into.insert(tracer::MapView::pair_key(*a, *b));
    }
  };
  pairs("edges", "callee", view.edges);
  pairs("candidate_edges", "callee_name", view.candidate_sites);
  // The list is also kept whole, because the keys above hold two fields of each entry and
  // execution_ir writes the entries out as given. Without a list here, the view keeps its empty
  // array.
  if (map.contains("candidate_edges") && py::isinstance<py::list>(map["candidate_edges"]))
    view.candidate_edges = core::py::from_python(map["candidate_edges"]);
  return view;
}

// The project's state directory, from `memory` looked up at each call.
std::string record_dir(const py::object& root) {
  // This imports and calls Python code, so it must run while the interpreter is held.
  const py::object dir = py::module_::import("memory").attr("project_dir")(root);
  return fs_path_arg(dir, "project_dir");
}

py::object run_entry_traced(const py::object& path, const py::object& root, const py::object& timeout) {
  const tracer::RunRequest request = request_of(path, root, timeout);
  // The run answers plain Json; Python objects are made from it only after nogil has returned.
  return core::py::to_python(nogil([&] { return tracer::run_entry_traced(request); }));
}

py::object execute_and_observe(const py::object& enriched, const py::object& path, const py::object& root,
                               const py::object& timeout) {
  // These three steps touch Python objects and therefore come before the nogil block, whose lambda
  // uses only the C++ copies. A bad argument or a failing project_dir also raises here, before the
  // program has been started.
  const tracer::MapView view = map_view(enriched);
  const tracer::RunRequest request = request_of(path, root, timeout);
  const std::string dir = record_dir(root);
  return core::py::to_python(nogil([&] { return tracer::execute_and_observe(view, request, dir); }));
}

py::object load_execution_ir(const py::object& root) {
  const std::string dir = record_dir(root);
  const std::optional<core::Json> ir = nogil([&] { return tracer::load_execution_ir(dir); });
  // A record that is absent and one that is damaged both arrive as nullopt, so the caller sees
  // None for either.
  if (!ir) return py::none();
  return core::py::to_python(*ir);
}

py::str norm_path(const py::object& path) {
  const std::string p = fs_path_arg(path, "path");
  return core::py::fs_str(nogil([&] { return tracer::norm_path(p); }));
}

}  // namespace

PYBIND11_MODULE(tracer, m) {
  core::py::register_errors();
  // Runs at import, before any function of this module can start a child.
  tracer::hide_keys();
  m.doc() =
      "Traced runs of project code and each project's last recorded execution.\n\n"
      "A run is a child of /usr/bin/python3 in the root (first on sys.path, the file run as __main__), in a "
      "process group of its own that is killed at the limit (a positive number of seconds, else 60), with "
      "/dev/null as stdin and without the provider key variables. A profiling hook on every thread records "
      "the calls into code under the root: the nearest project frame as caller, the count and up to 3 "
      "examples with distinct arguments. Only the last 2000 characters of each stream are kept. The last "
      "execution is kept owner-only as EXECUTION_IR_NAME in memory.project_dir(root).";
  m.attr("EXECUTION_IR_NAME") = tracer::kExecutionIrName;
  m.def("run_entry_traced", &run_entry_traced, "path"_a, "root"_a, "timeout"_a,
        "Runs a repro file under call tracing: observed (callee_path, callee_qual, count, examples), "
        "program_error, stdout_tail, stderr_tail, hook_errors.");
  m.def("execute_and_observe", &execute_and_observe, "enriched"_a, "path"_a, "root"_a, "timeout"_a,
        "Runs a project file under call tracing, sorts its calls against the refined map and records the run: "
        "merged (collapsed, dynamic, confirmed, external), program_error, changes, stdout_tail, stderr_tail, "
        "hook_errors.");
  m.def("load_execution_ir", &load_execution_ir, "root"_a, "The project's last recorded execution, or None.");
  m.def("_norm_path", &norm_path, "path"_a, "A file path in the form traced calls name it: absolute, links resolved.");
}
