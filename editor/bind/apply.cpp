// Shims of the write primitives. The syntax verdict comes from the module's
// own `syntax_check`, looked up at each call (host::syntax_check).
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "editor/apply.h"
#include "editor/bind/bindings.h"
#include "editor/bind/host_values.h"

namespace editor::bind {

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
  const editor::BlockEdit edit = host::block_edit(start_line, end_line, content, mode, anchor);
  if (!snapshot.is_none()) core::py::dict_arg(snapshot, "snapshot");
  HostTransaction host(before_commit);
  editor::Transaction* tx = snapshot.is_none() ? nullptr : &host.tx;
  const core::Json out = core::py::nogil([&] { return editor::apply_block(r, p, edit, host::syntax_check, tx); });
  if (tx && !out.contains("error")) host::record_write(snapshot, *tx);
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
  const core::Json out = core::py::nogil([&] { return editor::create_file(r, p, text, host::syntax_check, tx); });
  if (tx && !out.contains("error")) host::record_write(snapshot, *tx);
  return core::py::to_python(out);
}

py::object delete_file(const py::object& root, const py::object& abs_path) {
  const std::string r = core::py::fs_path_arg(root, "root");
  const std::string p = core::py::fs_path_arg(abs_path, "abs_path");
  const core::Json out = core::py::nogil([&] { return editor::delete_file(r, p); });
  return core::py::to_python(out);
}

}  // namespace editor::bind
