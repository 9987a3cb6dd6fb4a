// Shims of snapshots, rollback and the ledger. A snapshot's raw map and the
// snapshot list are the caller's objects, kept by identity: the core sees the
// stack through SnapshotStack and the state directory through LedgerPlace,
// both answered from host values (host_values.h) with the GIL taken.
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "editor/bind/bindings.h"
#include "editor/bind/host_values.h"
#include "editor/ledger.h"

namespace editor::bind {

py::object take_snapshot(const py::object& raw_data, const py::object& abs_path) {
  return host::take_snapshot(raw_data, abs_path);
}

py::object rollback_steps(const py::object& snapshots, const py::object& steps) {
  host::Snapshots stack(core::py::list_arg(snapshots, "snapshots"));
  const std::int64_t n = core::py::int_arg(steps, "steps");
  const core::Json out = core::py::nogil([&] { return editor::rollback_steps(stack, n); });
  py::object result = core::py::to_python(out);
  if (!out.contains("error")) result["raw"] = stack.last()["raw"];
  return result;
}

py::object ledger_load(const py::object& root) {
  host::Ledger place(root);
  const core::Json steps = core::py::nogil([&] { return editor::ledger_load(place); });
  return core::py::to_python(steps);
}

py::object ledger_append(const py::object& root, const py::object& entry) {
  const core::Json step = core::py::from_python(core::py::dict_arg(entry, "entry"));
  host::Ledger place(root);
  return py::int_(core::py::nogil([&] { return editor::ledger_append(place, step); }));
}

void ledger_mark_rolled_back(const py::object& root, const py::object& count) {
  const std::int64_t n = core::py::int_arg(count, "count");
  host::Ledger place(root);
  core::py::nogil([&] { editor::ledger_mark_rolled_back(place, n); });
}

bool ledger_amend(const py::object& root, const py::object& n, const py::object& fields) {
  const std::int64_t step = core::py::int_arg(n, "n");
  const core::Json changes = core::py::from_python(core::py::dict_arg(fields, "fields"));
  host::Ledger place(root);
  return core::py::nogil([&] { return editor::ledger_amend(place, step, changes); });
}

}  // namespace editor::bind
