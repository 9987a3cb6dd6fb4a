// Shims of the session diff and the graph diff.
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/gc.h"
#include "editor/bind/bindings.h"
#include "editor/bind/host_values.h"
#include "editor/diff.h"
#include "editor/graph_diff.h"

namespace editor::bind {

namespace {

// The path as the file system's bytes (os.fsencode).
std::string fs_bytes(py::handle path) {
  // The encoder returns a new reference, which `steal` takes over, or null with a Python error
  // already set, which is rethrown as it stands.
  auto b = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
  if (!b) throw py::error_already_set();
  // Copied with its explicit length, so the result outlives `b` and would keep an embedded zero
  // byte.
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

}  // namespace

// Copies each path and text into C++ values while the GIL is held, since the diff itself runs
// without it and must not touch host objects.
py::object session_diff(const py::object& touched) {
  const py::dict table = core::py::dict_arg(touched, "touched");
  std::vector<TouchedFile> files;
  files.reserve(table.size());
  for (auto [path, text] : table) {
    files.push_back({core::py::name_arg(path, "path"), fs_bytes(path), core::py::opt_str_arg(text, "text")});
  }
  const std::string out = core::py::nogil([&] { return editor::session_diff(std::move(files)); });
  return core::py::str_of(out);
}

py::object static_diff(const py::object& before, const py::object& after, const py::object& cap) {
  const std::int64_t n = core::py::int_arg(cap, "cap");
  // Checked before the cast below, where -1 would wrap to the largest size_t and lift the cap.
  if (n < 0) throw core::ValueError("cap must be non-negative");
  // Both maps are read under the GIL; `after` may hold views into the texts of `before`, so the
  // pair must stay alive together until the diff returns.
  const host::TablesPair tables = host::graph_tables_pair(before, after);
  const core::Json delta = core::py::nogil(
      [&] { return editor::static_diff(tables.before, tables.after, static_cast<std::size_t>(n)); });
  return core::py::to_python(delta);
}

}  // namespace editor::bind
