// The editor's binding shims, one bind/ file per concern, in the order the
// module defines them.
#pragma once
#include <pybind11/pybind11.h>

namespace editor::bind {

namespace py = pybind11;

// locate.cpp: root confinement and path resolution.
bool within_root(const py::object& root, const py::object& path);
py::object resolve_target(const py::object& root, const py::object& path_str, const py::object& known_paths);

// apply.cpp: block edits, file creation and deletion.

// verify.cpp: the per-write syntax check and its grammar searches.
py::object native_language(const py::object& ext);

// semantic.cpp: the commit-time semantic check.

// diff.cpp: the session diff and the graph diff.

// ledger.cpp: snapshots, rollback and the rollback ledger.

}  // namespace editor::bind
