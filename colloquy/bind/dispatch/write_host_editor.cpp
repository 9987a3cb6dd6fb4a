// The editor's own functions of the write host (a replaced one is called by
// the layer's steps, colloquy/dispatch/editor_write_host.h): their C++ runs
// here on core values, the arguments checked as the editor's shims check them
// (editor/bind/host_values.h) and the GIL released.

#include "colloquy/bind/dispatch/write_host.h"
#include "core/py/gc.h"
#include "core/py/own.h"
#include "core/text.h"
#include "editor/bind/host_values.h"
#include "editor/editor.h"

namespace colloquy::bind::dispatcher {

namespace {

namespace eh = editor::host;

// The module's syntax gate as defined; a strong reference that lives as long
// as the process.
PyObject*& gate_kept() {
  // Callers get a reference to this pointer, so remember_own_functions can store into it; until it
  // does, own_gate returns null.
  static PyObject* gate = nullptr;
  return gate;
}

// The refusal map of resolve_target, as the editor's shim makes it.
py::dict refusal_of(const editor::Target& t) {
  py::dict out;
  out["error"] = cp::fs_str(t.error);
  // The candidates key is left out when there are none, so its presence tells the reader that
  // there are some to choose from.
  if (!t.candidates.empty()) {
    py::list candidates;
    for (const std::string& c : t.candidates) candidates.append(cp::fs_str(c));
    out["candidates"] = candidates;
  }
  return out;
}

// A null value gives no verdict at all. A string is taken as it is, and any other JSON is written
// out as text, so an object still reaches the gate as a readable verdict.
std::optional<std::string> verdict_of(const core::Json& syntax) {
  if (syntax.is_null()) return std::nullopt;
  return syntax.is_string() ? syntax.get<std::string>() : core::dumps(syntax);
}

// at() throws when either key is absent, so a result without both never turns into a half-filled
// Placed.
d::Placed placed_of(const core::Json& result) { return d::Placed{result.at("at"), result.at("replaced")}; }

}  // namespace

// Needs _syntax_gate to be set on the module already, which is why define_writes calls it last.
void remember_own_functions(py::module_& m) {
  py::object gate = m.attr("_syntax_gate");
  // The first gate kept stays: a later call returns here. A gate that is not a built-in function
  // object, such as one written in Python, is not remembered either.
  if (gate_kept() != nullptr || !PyCFunction_Check(gate.ptr())) return;
  py::object owner = py::getattr(gate, "__module__", py::none());
  // release() hands the reference over to the static pointer without lowering the count, which is
  // what keeps the gate alive.
  if (PyUnicode_Check(owner.ptr()) && cp::utf8(owner) == "colloquy") gate_kept() = gate.release().ptr();
}

// The pointer is borrowed; a caller that keeps it must take its own reference.
PyObject* own_gate() { return gate_kept(); }

bool HostWrite::own(const py::object& fn, d::HostName name) { return cp::is_own_function(fn, "editor", name.name); }

// The ledger is built from root_, a Python object, while the GIL is still held; work then runs
// without it and must touch no Python object. The return type is deduced, so this definition has
// to stand above the ledger methods that call it.
template <class Work>
auto HostWrite::in_ledger(const Work& work) const {
  eh::Ledger place(root_);
  return cp::nogil([&] { return work(place); });
}

// The shared course of own_apply_block and own_create_file. On refusal it leaves the error in
// answer_ and returns nothing; otherwise it records the transaction in the snapshot, keeps the
// syntax value and returns the result.
std::optional<core::Json> HostWrite::own_write(const OwnWrite& write, const std::function<void(const core::Json&)>& commit) {
  cp::dict_arg(snapshot_, "snapshot");
  editor::Transaction tx;
  // This hook fires inside the write, where the GIL is released, so it must take the GIL again
  // before commit runs the caller's recording step.
  tx.before_commit = [&commit](const core::Json& result) {
    py::gil_scoped_acquire gil;
    commit(result);
  };
  core::Json out = cp::nogil([&] { return write(tx); });
  if (out.contains("error")) {
    answer_ = cp::to_python(out);
    return std::nullopt;
  }
  // Reached only when the result has no error, so a refused write leaves no record in the
  // snapshot.
  eh::record_write(snapshot_, tx);
  syntax_ = cp::to_python(out["syntax"]);
  return out;
}

// On success this sets target_, which own_take_snapshot, own_apply_block, own_create_file and
// own_delete_file read, so it has to come before them. On refusal target_ keeps its earlier value
// and the refusal becomes the answer.
std::optional<d::Target> HostWrite::own_resolve_target(const py::object& path, const py::object& known) {
  const std::string r = cp::fs_path_arg(root_, "root"), p = cp::fs_path_arg(path, "path_str");
  const std::vector<std::string> paths = cp::fs_path_items(known, "known_paths");
  const editor::Target t = cp::nogil([&] { return editor::resolve_target(r, p, paths); });
  if (!t.error.empty()) return end_with(refusal_of(t));
  target_ = cp::fs_str(t.path);
  return d::Target{core::text::fsdecode(t.path), t.path};
}

py::object HostWrite::own_take_snapshot(const py::object& raw) { return eh::take_snapshot(raw, target_); }

// Expects target_ and snapshot_ to be set. The caller's record step receives the placement before
// the commit, and the same two fields are read again from the final result for the return value.
std::optional<d::BlockWritten> HostWrite::own_apply_block(const py::object& start, const py::object& end,
                                                          const py::object& anchor, const BeforeCommit& record) {
  const std::string r = cp::fs_path_arg(root_, "root"), p = cp::fs_path_arg(target_, "abs_path");
  const editor::BlockEdit edit = eh::block_edit(start, end, content_, mode_, anchor);
  const auto write = [&](editor::Transaction& tx) { return editor::apply_block(r, p, edit, eh::syntax_check, &tx); };
  std::optional<core::Json> out = own_write(write, [&record](const core::Json& result) { record(placed_of(result)); });
  if (!out) return std::nullopt;
  return d::BlockWritten{placed_of(*out), verdict_of((*out)["syntax"])};
}

d::Creation HostWrite::own_create_file(const BeforeCreate& record) {
  const std::string r = cp::fs_path_arg(root_, "root"), p = cp::fs_path_arg(target_, "abs_path");
  const std::string content = cp::str_arg(content_, "content");
  const auto write = [&](editor::Transaction& tx) { return editor::create_file(r, p, content, eh::syntax_check, &tx); };
  std::optional<core::Json> out = own_write(write, [&record](const core::Json&) { record(); });
  // own_write has already put the error into answer_; the default Creation only tells the caller
  // that nothing was created.
  if (!out) return d::Creation{};
  created_ = (*out)["created"];
  return d::Creation{true, verdict_of((*out)["syntax"])};
}

bool HostWrite::own_delete_file() {
  const std::string r = cp::fs_path_arg(root_, "root"), p = cp::fs_path_arg(target_, "abs_path");
  const core::Json out = cp::nogil([&] { return editor::delete_file(r, p); });
  // The answer is set on success and on failure alike, and the return value tells which it was.
  answer_ = cp::to_python(out);
  return !out.contains("error");
}

d::Rolled HostWrite::own_rollback(const d::Steps& steps) {
  // Cleared first, so a rollback that fails does not leave the value of an earlier one behind.
  rolled_ = py::object();
  eh::Snapshots stack(cp::list_arg(snapshots_, "snapshots"));
  const core::Json out = cp::nogil([&] { return editor::rollback_steps(stack, steps.count); });
  // The error goes two ways: as the tool's answer through end_with, and as text to the calling
  // step.
  if (out.contains("error")) {
    end_with(cp::to_python(out));
    return d::Rolled{out["error"].get<std::string>()};
  }
  raw_ = stack.last()["raw"];
  restored_.clear();
  for (const core::Json& path : out["restored"]) restored_.push_back(path.get<std::string>());
  return d::Rolled{};
}

core::Json HostWrite::own_ledger_append(const core::Json& entry) {
  return core::Json(in_ledger([&](auto& place) { return editor::ledger_append(place, entry); }));
}

// The step number goes through a Python value so that int_arg can check it and name the argument n
// in its error.
void HostWrite::own_ledger_amend(const core::Json& n, const core::Json& fields) {
  const std::int64_t step = cp::int_arg(cp::to_python(n), "n");
  in_ledger([&](auto& place) { editor::ledger_amend(place, step, fields); });
}

void HostWrite::own_ledger_mark_rolled_back(const d::Steps& steps) {
  in_ledger([&](auto& place) { editor::ledger_mark_rolled_back(place, steps.count); });
}

std::string HostWrite::ledger_name() { return cp::utf8(names().found(d::on_host::ledger_name)); }

core::Json HostWrite::own_static_diff(const py::object& after) {
  // Both table sets are taken from the Python maps before the GIL is released; the comparison
  // itself works on core values.
  const eh::TablesPair tables = eh::graph_tables_pair(before_, after);
  return cp::nogil([&] { return editor::static_diff(tables.before, tables.after, editor::STATIC_DIFF_CAP); });
}

}  // namespace colloquy::bind::dispatcher
