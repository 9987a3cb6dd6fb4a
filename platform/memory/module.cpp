// memory: the per-project state directory and note store.
//
// The state home and the root are read with the interpreter held; the file
// work runs without it.
#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "platform/memory/store.h"

namespace py = pybind11;
using namespace pybind11::literals;
using core::py::fs_path_arg;
using core::py::nogil;
using core::py::str_arg;

namespace {

// Copies the Python argument and the environment value into C++ strings first, since the lambda
// must not touch Python objects once the interpreter is released. Resolving links in the root is
// file work, so project_dir runs inside nogil.
std::string dir_of(const py::object& root) {
  const std::string r = fs_path_arg(root, "root");
  const std::string state = memory::state_home();
  return nogil([&] { return memory::project_dir(state, r); });
}

// The directory is file-system bytes that need not be valid UTF-8, hence fs_str rather than a
// plain string conversion.
py::object as_path(const std::string& dir) { return py::module_::import("pathlib").attr("Path")(core::py::fs_str(dir)); }

py::object project_dir(const py::object& root) { return as_path(dir_of(root)); }

py::object ensure_orvane_dir(const py::object& root) {
  const std::string dir = dir_of(root);
  // A failure here leaves as core::OSError, unlike remember, which answers with an error record.
  nogil([&] { memory::ensure_dir(dir); });
  return as_path(dir);
}

// Answers with a dict: "saved", "type" and "updated" on success, or a single "error" text when the
// type or name is refused or a file operation fails.
py::object remember(const py::object& root, const py::object& name, const py::object& description,
                    const py::object& body, const py::object& type) {
  const std::string dir = dir_of(root);
  // All four texts are converted while the interpreter is still held; the lambda below then reads
  // just these C++ copies.
  const std::string n = str_arg(name, "name"), d = str_arg(description, "description"), b = str_arg(body, "body"),
                    t = str_arg(type, "type");
  // The record is built without the interpreter, but to_python creates Python objects and so has
  // to stay outside the nogil call.
  return core::py::to_python(nogil([&] { return memory::remember(dir, n, d, b, t); }));
}

py::object recall(const py::object& root, const py::object& name) {
  const std::string dir = dir_of(root), n = str_arg(name, "name");
  return core::py::to_python(nogil([&] { return memory::recall(dir, n); }));
}

py::object forget(const py::object& root, const py::object& name) {
  const std::string dir = dir_of(root), n = str_arg(name, "name");
  return core::py::to_python(nogil([&] { return memory::forget(dir, n); }));
}

// A missing notes folder gives "", while one that cannot be opened for another reason throws
// core::OSError instead of yielding an error record.
py::str load_index(const py::object& root) {
  const std::string dir = dir_of(root);
  return core::py::str_of(nogil([&] { return memory::load_index(dir); }));
}

}  // namespace

PYBIND11_MODULE(memory, m) {
  core::py::register_errors();
  m.doc() =
      "Per-project state directory and note store.\n\n"
      "A project's directory is <state>/orvane/projects/<name>-<key>, where <state> is $XDG_STATE_HOME when "
      "it is absolute, else ~/.local/state; <name> is the final component of the root with its links "
      "resolved (characters other than letters, digits, '.', '_' and '-' as '_'), and <key> the first 16 "
      "hex digits of the SHA-1 of that canonical root, so every spelling of one root names one directory. "
      "Notes are JSON files notes/<slug>.json in it, the slug being the name's lower-case letters and "
      "digits joined by '-'; the memory index is read from them. Directories are 0700, files 0600.";

  // Built from kTypes, the same array remember checks against, so the exported tuple cannot drift
  // from the accepted types.
  py::tuple types(memory::kTypes.size());
  // Pointer and length are passed because a string_view promises no terminating zero.
  for (std::size_t i = 0; i < memory::kTypes.size(); ++i)
    types[i] = py::str(memory::kTypes[i].data(), memory::kTypes[i].size());
  m.attr("TYPES") = types;

  m.def("project_dir", &project_dir, "root"_a, "The project's state directory (a pathlib.Path; not created).");
  m.def("ensure_orvane_dir", &ensure_orvane_dir, "root"_a,
        "The project's state directory, created owner-only when missing.");
  m.def("remember", &remember, "root"_a, "name"_a, "description"_a, "body"_a, "type"_a,
        "Saves a note under the slug of its name (the same slug updates it).");
  m.def("recall", &recall, "root"_a, "name"_a, "The full note saved under the slug of name.");
  m.def("forget", &forget, "root"_a, "name"_a, "Deletes the note saved under the slug of name.");
  m.def("load_index", &load_index, "root"_a, "The memory index: one line per note, \"\" when there is none.");
}
