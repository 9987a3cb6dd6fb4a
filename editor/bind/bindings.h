// The editor's binding shims, one bind/ file per concern, in the order the
// module defines them.
#pragma once
#include <pybind11/pybind11.h>

#include "core/tree.h"
#include "editor/apply.h"

namespace editor::bind {

namespace py = pybind11;

// locate.cpp: root confinement and path resolution.
bool within_root(const py::object& root, const py::object& path);
py::object resolve_target(const py::object& root, const py::object& path_str, const py::object& known_paths);

// apply.cpp: block edits, file creation and deletion. With the write's
// snapshot, the write runs as a transaction (editor::Transaction) that
// records what it wrote into the snapshot; before_commit is a callable that
// gets the result before the file changes.
py::object apply_block(const py::object& root, const py::object& abs_path, const py::object& start_line,
                       const py::object& end_line, const py::object& content, const py::object& mode,
                       const py::object& anchor, const py::object& snapshot, const py::object& before_commit);
py::object create_file(const py::object& root, const py::object& abs_path, const py::object& content,
                       const py::object& snapshot, const py::object& before_commit);
py::object delete_file(const py::object& root, const py::object& abs_path);

// verify.cpp: the per-write syntax check and its grammar searches.
py::object first_error_node(const core::ts::Node& node);
void all_error_nodes(const core::ts::Node& node, const py::object& out);
py::object treesitter_error(const py::object& language, const py::object& text);
py::tuple treesitter_error_counts(const py::object& language, const py::object& text);
py::object native_language(const py::object& ext);
py::tuple web_error_counts(const py::object& text);
py::object syntax_check(const py::object& abs_path, const py::object& before_text);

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
py::object session_diff(const py::object& touched);
py::object static_diff(const py::object& before, const py::object& after, const py::object& cap);

// ledger.cpp: snapshots, rollback and the rollback ledger. A snapshot map
// may carry, beside its four keys: bytes_before (the file's exact bytes when
// reading changed them), and from a transaction written (the SHA-1 of what
// the write put there, or None when it wrote nothing) and made_dirs.
inline constexpr const char* kBytesBefore = "bytes_before";
inline constexpr const char* kWritten = "written";
inline constexpr const char* kMadeDirs = "made_dirs";
py::object take_snapshot(const py::object& raw_data, const py::object& abs_path);
// Records a transaction's write into its snapshot map.
void record_write(const py::object& snapshot, const editor::Transaction& tx);
py::object rollback_steps(const py::object& snapshots, const py::object& steps);
py::object ledger_load(const py::object& root);
py::object ledger_append(const py::object& root, const py::object& entry);
void ledger_mark_rolled_back(const py::object& root, const py::object& count);
bool ledger_amend(const py::object& root, const py::object& n, const py::object& fields);

}  // namespace editor::bind
