// The editor's binding shims, one bind/ file per concern, in the order the
// module defines them.
#pragma once
#include <pybind11/pybind11.h>

namespace editor::bind {

namespace py = pybind11;

// locate.cpp: root confinement and path resolution.

// apply.cpp: block edits, file creation and deletion.

// verify.cpp: the per-write syntax check and its grammar searches.
py::object native_language(const py::object& ext);

// semantic.cpp: the commit-time semantic check.

// diff.cpp: the session diff and the graph diff.
py::object session_diff(const py::object& touched);
py::object static_diff(const py::object& before, const py::object& after, const py::object& cap);

// ledger.cpp: snapshots, rollback and the rollback ledger.

}  // namespace editor::bind
