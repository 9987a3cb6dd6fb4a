// editor: the file-editing mechanics behind the agent's edit tools. Resolves
// the path the model names, writes line- or anchor-addressed blocks, creates
// and deletes files inside the project root, gives every write a syntax
// verdict, runs the commit-time semantic check, keeps snapshots and the
// rollback ledger, and computes the session diff and the graph diff of an
// edit. The shims live in bind/, one file per concern.
//
// Loading binds deepcall's decorator and the outside `memory` module (either
// missing fails the import), then defines the constants and functions in a
// fixed order. Grammar access, pinmark and the language tables are native
// parts of the shared library, used on first call.
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/own.h"
#include "editor/bind/bindings.h"
#include "editor/graph_diff.h"
#include "editor/language.h"
#include "editor/ledger.h"

namespace py = pybind11;
namespace b = editor::bind;

namespace {

template <std::size_t N>
py::dict str_table(const std::array<std::pair<std::string_view, std::string_view>, N>& rows) {
  py::dict out;
  for (const auto& [k, v] : rows) out[py::str(k.data(), k.size())] = py::str(v.data(), v.size());
  return out;
}

}  // namespace

PYBIND11_MODULE(editor, m) {
  core::py::register_errors();
  m.doc() = "File-editing mechanics of the agent: confined block edits, syntax verdicts, snapshots, "
            "rollback and its ledger, the session diff and the graph diff.";
  // Bound at load: a missing module fails the import.
  py::object on_deep_call = py::module_::import("deepcall").attr("on_deep_call");
  m.attr("memory") = py::module_::import("memory");
  // Node objects the grammar searches take are langpack's type.
  py::module_::import("langpack");

  // Constants.
  // [ledger constants]
  m.attr("LEDGER_NAME") = py::str(editor::LEDGER_NAME.data(), editor::LEDGER_NAME.size());

  m.attr("_WEB_KIND_LANG") = str_table(editor::WEB_KIND_LANG);
  m.attr("_WEB_EXT_LANG") = str_table(editor::WEB_EXT_LANG);

  // [semantic-check constants]
  b::add_semantic_constants(m);

  // Functions, in the module's order.
  // [locate]
  m.def("_within_root", &b::within_root, py::arg("root"), py::arg("path"),
        "Whether path is root or lies below it, both with links resolved.");
  m.def("resolve_target", &b::resolve_target, py::arg("root"), py::arg("path_str"), py::arg("known_paths"),
        "The absolute file path an edit names: a known path it equals or ends with (case- and "
        "separator-insensitive), else the path joined onto the root; an error dict when it is "
        "ambiguous or outside the root.");

  // [apply_block]
  m.def("apply_block", &b::apply_block, py::arg("root"), py::arg("abs_path"), py::arg("start_line"),
        py::arg("end_line"), py::arg("content"), py::arg("mode") = "replace", py::arg("anchor") = py::none(),
        py::kw_only(), py::arg("snapshot") = py::none(), py::arg("before_commit") = py::none(),
        "Replaces or inserts one block of lines of an existing file inside the root, addressed by lines or "
        "by an anchor; the edit result with the replaced lines, the line and the syntax verdict. Given the "
        "write's snapshot, the candidate is checked first and not written when its verdict fails, "
        "before_commit(result) runs before the file changes, and the snapshot records what was written.");

  // [grammar error search]
  m.def("_first_error_node", &b::first_error_node, py::arg("node"),
        "The first error or missing node below and including node, in pre-order, or None.");
  m.def("_all_error_nodes", &b::all_error_nodes, py::arg("node"), py::arg("out"),
        "Appends every error or missing node of the subtree to the list out, in pre-order.");
  m.def("_treesitter_error", &b::treesitter_error, py::arg("language"), py::arg("text"),
        "(line, kind) of the first error of text under the grammar, or None.");
  m.def("_treesitter_error_counts", &b::treesitter_error_counts, py::arg("language"), py::arg("text"),
        "(counts, sample): error nodes per kind and the first line of each kind.");

  m.def("_native_language", &b::native_language, py::arg("ext"),
        "The grammar language of a lower-cased extension with its dot, or None.");

  // [web error counts]
  m.def("_web_error_counts", &b::web_error_counts, py::arg("text"),
        "(counts, sample) of the broken web regions of a Python text, keyed by (language, kind).");

  // [commit-time semantic check]
  m.def("_find_exe", &b::find_exe, py::arg("names"),
        "The path of the first name found on the search path's absolute entries, or None.");
  m.def("_repo_root", &b::repo_root, py::arg("start"),
        "The nearest directory (of up to 50) holding a .git entry, else the start directory.");
  m.def("_cpp_context", &b::cpp_context, py::arg("abs_path"),
        "(include arguments, repository root) of a C or C++ source, or None.");
  m.def("_java_context", &b::java_context, py::arg("abs_path"),
        "(source path and class path arguments, repository root) of a Java source, or None.");
  m.def("_compile_errors", &b::compile_errors, py::arg("exe"), py::arg("lang"), py::arg("cfg"), py::arg("abs_path"),
        py::arg("ctx"), py::arg("quote_dir") = py::none(),
        "(message, line) pairs of one syntax-only compiler run, [] when it exits 0, None when it cannot be "
        "evaluated.");
  m.def("_pyflakes_errors", &b::pyflakes_errors, py::arg("abs_path"),
        "(message, line) pairs of the Python checker's error findings, or None.");
  m.def("_semantic_errfn", &b::semantic_errfn, py::arg("abs_path"), py::arg("lang"),
        "(label, error function) of a file's checker, or None.");
  m.def("_semantic_delta_check", &b::semantic_delta_check, py::arg("abs_path"), py::arg("lang"),
        py::arg("before_text"), "The first error the file gained since before_text, from the label on, or None.");
  m.def("commit_time_check", &b::commit_time_check, py::arg("touched"),
        "One report line per first-touched file that gained a semantic error, in first-touch order.");
  b::link_compiler_contexts(m);

  // [session diff]
  m.def("session_diff", &b::session_diff, py::arg("touched"),
        "The unified diff of every touched file's first-touch text against its text now.");

  // [syntax_check, wrapped by on_deep_call]
  m.def("syntax_check", &b::syntax_check, py::arg("abs_path"), py::arg("before_text") = py::none(),
        "The syntax verdict of the file just written: None, 'ok' or an error text. before_text is "
        "the file's text before the write (None for a new file).");
  // Deep trees are searched on a big-stack worker; the caller waits.
  m.attr("syntax_check") = on_deep_call(m.attr("syntax_check"));

  // [create_file, delete_file]
  m.def("create_file", &b::create_file, py::arg("root"), py::arg("abs_path"), py::arg("content"), py::kw_only(),
        py::arg("snapshot") = py::none(), py::arg("before_commit") = py::none(),
        "Creates a new file (and its missing folders) inside the root, never through a link; the creation "
        "result with its verdict. snapshot and before_commit as for apply_block.");
  m.def("delete_file", &b::delete_file, py::arg("root"), py::arg("abs_path"),
        "Removes a file or a whole folder strictly below the root; never version-control history.");

  // [snapshots, rollback, ledger]
  m.def("take_snapshot", &b::take_snapshot, py::arg("raw_data"), py::arg("abs_path"),
        "The snapshot of a file about to be written: its text and the raw map, shared.");
  m.def("rollback_steps", &b::rollback_steps, py::arg("snapshots"), py::arg("steps"),
        "Undoes the newest steps of the snapshot stack (popped in place); the restored paths and the raw "
        "map of the oldest undone snapshot.");
  m.def("ledger_load", &b::ledger_load, py::arg("root"), "The steps of the project's rollback ledger.");
  m.def("ledger_append", &b::ledger_append, py::arg("root"), py::arg("entry"),
        "Appends a step to the project's rollback ledger; its number.");
  m.def("ledger_mark_rolled_back", &b::ledger_mark_rolled_back, py::arg("root"), py::arg("count"),
        "Marks the newest count steps not yet marked as rolled back.");
  m.def("_ledger_amend", &b::ledger_amend, py::arg("root"), py::arg("n"), py::arg("fields"),
        "Sets the fields on the ledger's step n (recorded before its write finished); False when there is none.");

  // [static_diff]
  m.def("static_diff", &b::static_diff, py::arg("before"), py::arg("after"), py::arg("cap") = editor::STATIC_DIFF_CAP,
        "What one write did to the code graph: edges, symbols and module values added, removed or changed.");

  core::py::note_own_functions(m);
}
