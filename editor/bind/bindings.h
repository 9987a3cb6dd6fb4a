// The editor's binding shims, one bind/ file per concern, in the order the
// module defines them.
#pragma once
#include <pybind11/pybind11.h>

#include "core/tree.h"

namespace editor::bind {

namespace py = pybind11;

// locate.cpp: root confinement and path resolution.
bool within_root(const py::object& root, const py::object& path);
py::object resolve_target(const py::object& root, const py::object& path_str, const py::object& known_paths);

// apply.cpp: block edits, file creation and deletion.

// verify.cpp: the per-write syntax check and its grammar searches.
py::object first_error_node(const core::ts::Node& node);
void all_error_nodes(const core::ts::Node& node, const py::object& out);
py::object treesitter_error(const py::object& language, const py::object& text);
py::tuple treesitter_error_counts(const py::object& language, const py::object& text);
py::object native_language(const py::object& ext);
py::tuple web_error_counts(const py::object& text);
py::object syntax_check(const py::object& abs_path, const py::object& before_text);

// semantic.cpp: the commit-time semantic check.

// diff.cpp: the session diff and the graph diff.
py::object session_diff(const py::object& touched);
py::object static_diff(const py::object& before, const py::object& after, const py::object& cap);

// ledger.cpp: snapshots, rollback and the rollback ledger.

}  // namespace editor::bind
