// Shims of root confinement and path resolution.
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "editor/bind/bindings.h"
#include "editor/locate.h"

namespace editor::bind {

using core::py::fs_path_arg;
using core::py::fs_str;
using core::py::nogil;

// Both paths are turned into plain strings while the interpreter lock is held, because the lambda
// runs with the lock released and must touch no Python object.
bool within_root(const py::object& root, const py::object& path) {
  const std::string r = fs_path_arg(root, "root"), p = fs_path_arg(path, "path");
  return nogil([&] { return editor::within_root(r, p); });
}

py::object resolve_target(const py::object& root, const py::object& path_str, const py::object& known_paths) {
  const std::string r = fs_path_arg(root, "root"), p = fs_path_arg(path_str, "path_str");
  const std::vector<std::string> known = core::py::fs_path_items(known_paths, "known_paths");
  const Target t = nogil([&] { return editor::resolve_target(r, p, known); });
  // Success is a bare path string and failure is a dict, so a caller tells them apart by type. An
  // empty error text is what marks success.
  if (t.error.empty()) return fs_str(t.path);
  py::dict out;
  out["error"] = fs_str(t.error);
  // The key is left out when there are no candidates, so callers must test for it rather than
  // expect an empty list.
  if (!t.candidates.empty()) {
    py::list candidates;
    for (const std::string& c : t.candidates) candidates.append(fs_str(c));
    out["candidates"] = candidates;
  }
  return out;
}

}  // namespace editor::bind
