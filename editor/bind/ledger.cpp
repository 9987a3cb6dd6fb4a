// Shims of snapshots, rollback and the ledger. A snapshot's raw map and the
// snapshot list are the caller's objects, kept by identity: the core sees the
// stack through SnapshotStack and the state directory through LedgerPlace,
// both answered here with the GIL taken.
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "editor/bind/bindings.h"
#include "editor/ledger.h"

namespace editor::bind {

namespace {

// A key of a snapshot dict, None included; nothing when it is absent.
std::optional<py::object> member(const py::object& snap, const char* key) {
  if (!PyDict_Check(snap.ptr())) return std::nullopt;
  PyObject* v = PyDict_GetItemString(snap.ptr(), key);
  if (!v) return std::nullopt;
  return py::reinterpret_borrow<py::object>(v);
}

// What rollback reads of one snapshot map; the keys a write's transaction
// added (see record_write) are optional.
editor::SnapshotTarget target_of(const py::object& snap) {
  editor::SnapshotTarget target;
  target.path = core::py::opt_fs_path_arg(snap["path"], "a snapshot's path");
  if (!target.path) return target;
  target.text_before = core::py::opt_str_arg(snap["text_before"], "a snapshot's text_before");
  if (auto exact = member(snap, kBytesBefore); exact && !exact->is_none())
    target.bytes_before = core::py::bytes_arg(*exact, "a snapshot's bytes_before");
  if (auto wrote = member(snap, kWritten)) {
    target.wrote = wrote->is_none() ? editor::SnapshotTarget::Wrote::nothing : editor::SnapshotTarget::Wrote::bytes;
    if (!wrote->is_none()) target.written_digest = core::py::str_arg(*wrote, "a snapshot's written");
  }
  if (auto made = member(snap, kMadeDirs); made && !made->is_none())
    target.made_dirs = core::py::fs_path_items(*made, "a snapshot's made_dirs");
  return target;
}

// The caller's list of snapshot maps; remembers the last one popped.
class HostSnapshots : public editor::SnapshotStack {
 public:
  explicit HostSnapshots(py::list list) : list_(std::move(list)) {}

  std::size_t size() override {
    py::gil_scoped_acquire gil;
    return static_cast<std::size_t>(PyList_GET_SIZE(list_.ptr()));
  }

  editor::SnapshotTarget peek(std::size_t depth) override {
    py::gil_scoped_acquire gil;
    const Py_ssize_t n = PyList_GET_SIZE(list_.ptr());
    return target_of(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list_.ptr(), n - 1 - static_cast<Py_ssize_t>(depth))));
  }

  editor::SnapshotTarget pop() override {
    py::gil_scoped_acquire gil;
    last_ = list_.attr("pop")();
    return target_of(last_);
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
  const editor::SnapshotRead read = core::py::nogil([&] { return editor::snapshot_read(path); });
  py::dict out;
  out["ts"] = py::float_(editor::wall_time());
  out["path"] = abs_path;
  out["text_before"] = read.text ? py::object(core::py::str_of(*read.text)) : py::none();
  out["raw"] = raw_data;
  // The exact bytes, for a rollback that gives CR line ends back.
  if (read.exact) out[kBytesBefore] = py::bytes(*read.exact);
  return out;
}

void record_write(const py::object& snapshot, const editor::Transaction& tx) {
  snapshot[py::str(kWritten)] = tx.wrote ? py::object(core::py::str_of(tx.written_digest)) : py::none();
  if (tx.made_dirs.empty()) return;
  py::list made;
  for (const std::string& d : tx.made_dirs) made.append(core::py::fs_str(d));
  snapshot[py::str(kMadeDirs)] = made;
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

bool ledger_amend(const py::object& root, const py::object& n, const py::object& fields) {
  const std::int64_t step = core::py::int_arg(n, "n");
  const core::Json changes = core::py::from_python(core::py::dict_arg(fields, "fields"));
  HostLedgerPlace place(root);
  return core::py::nogil([&] { return editor::ledger_amend(place, step, changes); });
}

}  // namespace editor::bind
