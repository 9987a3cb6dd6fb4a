// The write transaction's host (colloquy/dispatch/write_transaction.h) over
// one tool call: the session's fields by attribute, the index's members, the
// input by key, the module's functions looked up at each call. The objects
// the steps hand each other (the target, the snapshot, the editor's result,
// the new index, the answer that ends the call) stay host objects here, kept
// by identity.
//
// The editor's functions (write_host_editor.cpp): the function found on the
// module's `editor` runs its C++ on core values when it is still the
// editor's own, and only a replaced one is called with host values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/tree_write_host.h"
#include "core/py/host_tree.h"
#include "editor/editor.h"

namespace colloquy::bind::dispatcher {

// The editor's functions that a write calls.
enum class EditorFn : std::size_t {
  resolve_target, take_snapshot, apply_block, create_file, delete_file, rollback_steps,
  ledger_append, ledger_amend, ledger_mark_rolled_back, static_diff,
};

// Takes the module's syntax gate as defined, once the module has its gate
// (the editor notes its own functions as its load ends). A gate that was
// already replaced then (no builtin of the module) is never taken for its own.
void remember_own_functions(py::module_& m);
// The module's syntax gate as defined, once taken.
PyObject* own_gate();

// The session's fields, the snapshot stack and the index's tables are read
// and changed by the layer's steps over the host's tree (TreeWriteHost).
class HostWrite final : public d::TreeWriteHost<cp::HostTree> {
 public:
  // The preamble's values: the edit root, the map before the write and the
  // session's snapshot stack.
  HostWrite(const Call& call, py::object root, py::object before, py::object snapshots)
      : TreeWriteHost(call.session, call.index, call.input, std::move(snapshots), branch_host(call)), c_(call) {
    root_ = std::move(root);
    before_ = std::move(before);
  }

  // The standalone gate's target and verdict, given by its caller.
  void preset(py::object target, py::object syntax) {
    target_ = std::move(target);
    syntax_ = std::move(syntax);
  }
  // The host object that ended the call.
  const py::object& answer() const { return answer_; }
  py::object result_of(const d::Answer& a) const { return a.from_host ? answer_ : cp::to_python(a.value); }

  std::optional<d::HostFailure> failure(std::exception_ptr error) override;
  void unlocked(const std::function<void()>& work) override;

  void require_content() override;
  std::string content_text() override;
  core::Json mode() override;
  d::Steps steps() override;

  std::string root() override;
  std::optional<d::Target> resolve_target() override;

  void take_snapshot() override;

  std::optional<d::BlockWritten> apply_block(const BeforeCommit& record) override;
  d::Creation create_file(const BeforeCreate& record) override;
  core::Json created() override;
  bool delete_file() override;
  d::Rolled rollback(const d::Steps& steps) override;
  std::vector<std::string> restored() override;
  std::optional<d::Answer> gate(const std::optional<std::string>& verdict, const d::Target& target) override;

  core::Json ledger_append(const core::Json& entry) override;
  void ledger_amend(const core::Json& n, const core::Json& fields) override;
  void ledger_mark_rolled_back(const d::Steps& steps) override;
  std::string ledger_name() override;

  core::Json static_diff() override;



 private:
  // The module's `editor`, read once per tool call.
  const py::object& editor() const;
  // The editor's function on the module now, and whether it is the editor's own.
  py::object editor_fn(EditorFn fn, bool& own) const;
  // own() while the editor's function is its own, else replaced(the function found).
  template <class Own, class Replaced>
  auto either(EditorFn fn, const Own& own, const Replaced& replaced) const;
  // Ends the call with the host object `got`: no value for the step.
  std::nullopt_t end_with(py::object got) {
    answer_ = std::move(got);
    return std::nullopt;
  }
  // work(the ledger at the root) with the GIL released.
  template <class Work>
  auto in_ledger(const Work& work) const;
  // A write of a replaced function: its arguments, the snapshot and the commit
  // callback as keywords; whether it wrote (else its answer ends the call).
  bool replaced_write(const py::object& fn, const py::tuple& args, const std::function<void(const py::dict&)>& commit);
  // A write of the editor's own function on a transaction, the GIL released;
  // its result, or none when its error ends the call.
  using OwnWrite = std::function<core::Json(editor::Transaction&)>;
  std::optional<core::Json> own_write(const OwnWrite& write, const std::function<void(const core::Json&)>& commit);

  const Call& c_;
  py::object content_, mode_;
  py::object syntax_, answer_;
  // The editor's result of a write made by a replaced function (read later,
  // as the host reads it), and what its own made.
  py::object written_;
  core::Json created_;
  std::vector<std::string> restored_;
  mutable py::object editor_;
};

}  // namespace colloquy::bind::dispatcher
