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
#include "colloquy/dispatch/editor_write_host.h"
#include "core/py/host_tree.h"
#include "editor/editor.h"

namespace colloquy::bind::dispatcher {

// Takes the module's syntax gate as defined, once the module has its gate
// (the editor notes its own functions as its load ends). A gate that was
// already replaced then (no builtin of the module) is never taken for its own.
void remember_own_functions(py::module_& m);
// The module's syntax gate as defined, once taken.
PyObject* own_gate();

// The session's fields, the snapshot stack and the index's tables are read
// and changed, and the module's, the index's and a replaced editor's
// functions called, by the layer's steps over the host's tree
// (EditorWriteHost); the editor's own functions run here.
class HostWrite final : public d::EditorWriteHost<cp::HostTree> {
 public:
  // The preamble's values: the edit root, the map before the write and the
  // session's snapshot stack.
  HostWrite(const Call& call, py::object root, py::object before, py::object snapshots)
      : EditorWriteHost(call.session, call.index, call.input, std::move(snapshots), branch_host(call)), c_(call) {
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
  std::optional<d::Answer> gate(const std::optional<std::string>& verdict, const d::Target& target) override;
  std::string ledger_name() override;

 private:
  bool own(const py::object& fn, d::HostName name) override;
  std::optional<d::Target> own_resolve_target(const py::object& path, const py::object& known) override;
  py::object own_take_snapshot(const py::object& raw) override;
  std::optional<d::BlockWritten> own_apply_block(const py::object& start, const py::object& end,
                                                 const py::object& anchor, const BeforeCommit& record) override;
  d::Creation own_create_file(const BeforeCreate& record) override;
  bool own_delete_file() override;
  d::Rolled own_rollback(const d::Steps& steps) override;
  core::Json own_ledger_append(const core::Json& entry) override;
  void own_ledger_amend(const core::Json& n, const core::Json& fields) override;
  void own_ledger_mark_rolled_back(const d::Steps& steps) override;
  core::Json own_static_diff(const py::object& after) override;

  // work(the ledger at the root) with the GIL released.
  template <class Work>
  auto in_ledger(const Work& work) const;
  // A write of the editor's own function on a transaction, the GIL released;
  // its result, or none when its error ends the call.
  using OwnWrite = std::function<core::Json(editor::Transaction&)>;
  std::optional<core::Json> own_write(const OwnWrite& write, const std::function<void(const core::Json&)>& commit);

  const Call& c_;
};
}  // namespace colloquy::bind::dispatcher
