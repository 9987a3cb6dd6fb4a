// The live skip set, the analyzer's walk, and the two stat sweeps: the
// project signature and the change check.
#include "colloquy/bind/upkeep/upkeep.h"

#include "colloquy/upkeep/cache_rules.h"

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/host_tree.h"
#include "core/py/os_quiet.h"

namespace colloquy::bind::upkeep {

namespace cp = core::py;

py::module_ agent_module() { return py::module_::import("colloquy"); }

py::tuple stat_tuple(up::StatPair pair) { return py::make_tuple(py::int_(pair.mtime_ns), py::int_(pair.size)); }

// Tuple subclasses and bools pass these checks too, since both type tests accept subclasses.
std::optional<up::StatPair> stat_of(py::handle value) {
  if (!value || !PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != 2) return std::nullopt;
  std::int64_t parts[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* item = PyTuple_GET_ITEM(value.ptr(), i);
    if (!PyLong_Check(item)) return std::nullopt;
    int overflow = 0;
    parts[i] = PyLong_AsLongLongAndOverflow(item, &overflow);
    // An int too wide for 64 bits sets the overflow flag and raises nothing, so it reads as no
    // pair at all.
    if (overflow != 0) return std::nullopt;
    // -1 is both a possible value and the error return, so only a pending exception marks a
    // failure.
    if (parts[i] == -1 && PyErr_Occurred()) throw py::error_already_set();
  }
  return up::StatPair{parts[0], parts[1]};
}

HostWalk::HostWalk(py::module_& m, const std::string& root, py::dict sig) : sig_(std::move(sig)) {
  // The skip set is read off the module at each construction, so define_sweeps must have stored it
  // before the first walk.
  py::object walk = m.attr("terrain2").attr("iter_files")(cp::fs_str(root), m.attr("_LIVE_SCAN_SKIP_DIRS"));
  it_ = py::reinterpret_steal<py::object>(PyObject_GetIter(walk.ptr()));
  if (!it_) throw py::error_already_set();
}

bool HostWalk::next() {
  PyObject* item = PyIter_Next(it_.ptr());
  // A null item means either the end of the walk or an error raised inside it; the pending
  // exception tells them apart.
  if (!item) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return false;
  }
  // PyIter_Next returns a new reference, which key_ takes over; borrowing it here would leak one
  // str per file.
  key_ = py::reinterpret_steal<py::object>(item);
  path_ = cp::fs_path_arg(key_, "a walked path");
  return true;
}

std::optional<up::StatPair> HostWalk::recorded() const { return stat_of(cp::lookup(sig_, key_)); }

namespace {

py::object project_signature(py::handle root) {
  py::module_ m = agent_module();
  // None stands until the whole walk is done, so an OS error part-way never yields a signature of
  // only some files.
  py::object signature = py::none();
  cp::unless_os_error([&] {
    const std::string resolved = up::resolve_root(cp::fs_path_arg(root, "root"));
    HostWalk walk(m, resolved);
    signature = cp::str_of(up::project_signature(resolved, walk));
  });
  return signature;
}

bool signatures_moved(py::handle session, py::handle root) {
  py::object cache = up::parse_cache_of<cp::HostTree>(py::reinterpret_borrow<py::object>(session));
  // Without a parse cache there is nothing to compare with, which counts as moved and costs no
  // walk.
  if (!cache) return true;
  py::dict sig = cp::dict_arg(cp::get_item(cache, "sig"), "a parse cache table");
  py::module_ m = agent_module();
  HostWalk walk(m, up::resolve_root(cp::fs_path_arg(root, "root")), sig);
  return up::signatures_moved(walk);
}

}  // namespace

void define_sweeps(py::module_& m) {
  // A new set, so adding the data directory leaves the languages module's own collection
  // unchanged; names added there later do not reach this copy.
  py::set skip;
  for (py::handle name : m.attr("languages").attr("DEFAULT_SKIP_DIRS")) skip.add(name);
  skip.add(cp::str_of(up::DATA_DIR_NAME));
  m.attr("_LIVE_SCAN_SKIP_DIRS") = skip;

  m.def("_project_signature", &project_signature, py::arg("root"),
        "The SHA-1 of every walked file's \"rel:mtime_ns:size\" line, sorted; None when the walk fails.");
  m.def("_signatures_moved", &signatures_moved, py::arg("session"), py::arg("root"),
        "Whether any walked file changed, appeared or vanished since the session's parse cache saw it.");
}

}  // namespace colloquy::bind::upkeep
