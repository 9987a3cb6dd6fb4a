// Shims of snapshots, rollback and the ledger. A snapshot's raw map and the
// snapshot list are the caller's objects, kept by identity: the core sees the
// stack through SnapshotStack and the state directory through LedgerPlace,
// both answered here with the GIL taken.
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "editor/bind/bindings.h"
#include "editor/ledger.h"

namespace editor::bind {

namespace {

// The caller's list of snapshot maps; remembers the last one popped.
class HostSnapshots : public editor::SnapshotStack {
 public:
  explicit HostSnapshots(py::list list) : list_(std::move(list)) {}

  std::size_t size() override {
    py::gil_scoped_acquire gil;
    return static_cast<std::size_t>(PyList_GET_SIZE(list_.ptr()));
  }

  editor::SnapshotTarget pop() override {
    py::gil_scoped_acquire gil;
    last_ = list_.attr("pop")();
    editor::SnapshotTarget target;
    target.path = core::py::opt_fs_path_arg(last_["path"], "a snapshot's path");
    if (target.path) target.text_before = core::py::opt_str_arg(last_["text_before"], "a snapshot's text_before");
    return target;
  }

  const py::object& last() const { return last_; }

 private:
  py::list list_;
  py::object last_;
};

// The ledger file in the state directory of the bound `memory` module,
// looked up at each use, so a host's own module (or a test's) is honoured.
class HostLedgerPlace : public editor::LedgerPlace {
 public:
  explicit HostLedgerPlace(py::object root) : root_(std::move(root)) {}

  std::string read_path() override { return ledger_in("project_dir"); }
  std::string write_path() override { return ledger_in("ensure_orvane_dir"); }

 private:
  std::string ledger_in(const char* dir_function) {
    py::gil_scoped_acquire gil;
    py::object dir = py::module_::import("editor").attr("memory").attr(dir_function)(root_);
    py::object path = py::module_::import("os").attr("path").attr("join")(
        dir, py::str(editor::LEDGER_NAME.data(), editor::LEDGER_NAME.size()));
    return core::py::fs_path_arg(path, "the ledger path");
  }

  py::object root_;
};

}  // namespace

py::object take_snapshot(const py::object& raw_data, const py::object& abs_path) {
  const std::optional<std::string> path = core::py::opt_fs_path_arg(abs_path, "abs_path");
  const std::optional<std::string> text = core::py::nogil([&] { return editor::snapshot_text(path); });
  py::dict out;
  out["ts"] = py::float_(editor::wall_time());
  out["path"] = abs_path;
  out["text_before"] = text ? py::object(core::py::str_of(*text)) : py::none();
  out["raw"] = raw_data;
  return out;
}

py::object rollback_steps(const py::object& snapshots, const py::object& steps) {
  HostSnapshots stack(core::py::list_arg(snapshots, "snapshots"));
  const std::int64_t n = core::py::int_arg(steps, "steps");
  const core::Json out = core::py::nogil([&] { return editor::rollback_steps(stack, n); });
  py::object result = core::py::to_python(out);
  if (!out.contains("error")) result["raw"] = stack.last()["raw"];
  return result;
}

py::object ledger_load(const py::object& root) {
  HostLedgerPlace place(root);
  const core::Json steps = core::py::nogil([&] { return editor::ledger_load(place); });
  return core::py::to_python(steps);
}

py::object ledger_append(const py::object& root, const py::object& entry) {
  const core::Json step = core::py::from_python(core::py::dict_arg(entry, "entry"));
  HostLedgerPlace place(root);
  return py::int_(core::py::nogil([&] { return editor::ledger_append(place, step); }));
}

void ledger_mark_rolled_back(const py::object& root, const py::object& count) {
  const std::int64_t n = core::py::int_arg(count, "count");
  HostLedgerPlace place(root);
  core::py::nogil([&] { editor::ledger_mark_rolled_back(place, n); });
}

}  // namespace editor::bind
