// Shims of the write primitives. The syntax verdict comes from the module's
// own `syntax_check`, looked up at each call, so its big-stack wrapping (or a
// replacement) is what runs.
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "editor/apply.h"
#include "editor/bind/bindings.h"

namespace editor::bind {

namespace {

// Runs on the core's thread without the GIL; takes it for the call.
std::optional<std::string> host_syntax_check(const std::string& abs_path, const std::optional<std::string>& before) {
  py::gil_scoped_acquire gil;
  py::object check = py::module_::import("editor").attr("syntax_check");
  py::object verdict = before ? check(core::py::fs_str(abs_path), core::py::str_of(*before))
                              : check(core::py::fs_str(abs_path));
  if (verdict.is_none()) return std::nullopt;
  return core::py::name_arg(verdict, "syntax_check's verdict");
}

}  // namespace

// The transaction of a write given its snapshot: before_commit is called
// with the result (as a host dict) with the GIL taken.
struct HostTransaction {
  editor::Transaction tx;
  explicit HostTransaction(const py::object& before_commit) {
    if (before_commit.is_none()) return;
    tx.before_commit = [before_commit](const core::Json& result) {
      py::gil_scoped_acquire gil;
      before_commit(core::py::to_python(result));
    };
  }
};

py::object apply_block(const py::object& root, const py::object& abs_path, const py::object& start_line,
                       const py::object& end_line, const py::object& content, const py::object& mode,
                       const py::object& anchor, const py::object& snapshot, const py::object& before_commit) {
  const std::string r = core::py::fs_path_arg(root, "root");
  const std::string p = core::py::fs_path_arg(abs_path, "abs_path");
  editor::BlockEdit edit;
  edit.start_line = core::py::opt_int_arg(start_line, "start_line");
  edit.end_line = core::py::opt_int_arg(end_line, "end_line");
  edit.content = core::py::str_arg(content, "content");
  edit.mode = core::py::str_arg(mode, "mode");
  edit.anchor = core::py::opt_str_arg(anchor, "anchor");
  if (!snapshot.is_none()) core::py::dict_arg(snapshot, "snapshot");
  HostTransaction host(before_commit);
  editor::Transaction* tx = snapshot.is_none() ? nullptr : &host.tx;
  const core::Json out = core::py::nogil([&] { return editor::apply_block(r, p, edit, host_syntax_check, tx); });
  if (tx && !out.contains("error")) record_write(snapshot, *tx);
  return core::py::to_python(out);
}

py::object create_file(const py::object& root, const py::object& abs_path, const py::object& content,
                       const py::object& snapshot, const py::object& before_commit) {
  const std::string r = core::py::fs_path_arg(root, "root");
  const std::string p = core::py::fs_path_arg(abs_path, "abs_path");
  const std::string text = core::py::str_arg(content, "content");
  if (!snapshot.is_none()) core::py::dict_arg(snapshot, "snapshot");
  HostTransaction host(before_commit);
  editor::Transaction* tx = snapshot.is_none() ? nullptr : &host.tx;
  const core::Json out = core::py::nogil([&] { return editor::create_file(r, p, text, host_syntax_check, tx); });
  if (tx && !out.contains("error")) record_write(snapshot, *tx);
  return core::py::to_python(out);
}

py::object delete_file(const py::object& root, const py::object& abs_path) {
  const std::string r = core::py::fs_path_arg(root, "root");
  const std::string p = core::py::fs_path_arg(abs_path, "abs_path");
  const core::Json out = core::py::nogil([&] { return editor::delete_file(r, p); });
  return core::py::to_python(out);
}

}  // namespace editor::bind
