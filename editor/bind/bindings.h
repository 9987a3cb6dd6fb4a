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
void add_semantic_constants(py::module_& m);
void link_compiler_contexts(py::module_& m);
py::object find_exe(const py::object& names);
py::object repo_root(const py::object& start);
py::object cpp_context(const py::object& abs_path);
py::object java_context(const py::object& abs_path);
py::object compile_errors(const py::object& exe, const py::object& lang, const py::object& cfg,
                          const py::object& abs_path, const py::object& ctx, const py::object& quote_dir);
py::object pyflakes_errors(const py::object& abs_path);
py::object semantic_errfn(const py::object& abs_path, const py::object& lang);
py::object semantic_delta_check(const py::object& abs_path, const py::object& lang, const py::object& before_text);
py::list commit_time_check(const py::object& touched);

// diff.cpp: the session diff and the graph diff.

// ledger.cpp: snapshots, rollback and the rollback ledger.

}  // namespace editor::bind
