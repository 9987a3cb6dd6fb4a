// The write host's calls of the editor, written once over a tree view: each
// function is found on the module's `editor` at its call, so a caller may
// replace it. While it is the editor's own, the binding runs its C++ (the
// own_ steps, on core values); a replaced one is called here with host values
// and its answer read as the host reads it.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/dispatch/tree_write_host.h"

namespace colloquy::dispatch {

template <class Tree>
class EditorWriteHost : public TreeWriteHost<Tree> {
  using Base = TreeWriteHost<Tree>;

 public:
  using Value = typename Tree::Value;
  using typename WriteHost::BeforeCommit;
  using typename WriteHost::BeforeCreate;
  using Base::Base;

  std::optional<Target> resolve_target() override {
    const Value path = Tree::item(this->input_, "path");
    const Value keys = names().call(on_host::keys, {Tree::member(this->index_, "imports_by_file")});
    const Value fn = names().found(on_host::resolve_target);
    if (own(fn, on_host::resolve_target)) return own_resolve_target(path, keys);
    Value got = names().invoke(fn, {this->root_, path, names().call(on_host::list, {keys})});
    if (Tree::is_map(got)) return end_with(std::move(got));
    this->target_ = got;
    return Target{Tree::shown_or_empty(got), names().fs_path(got, "path")};
  }

  void take_snapshot() override {
    // The index's raw map is read after the editor's function is found.
    const Value fn = names().found(on_host::take_snapshot);
    const bool is_own = own(fn, on_host::take_snapshot);
    const Value raw = Tree::member(this->index_, "raw");
    this->snapshot_ = is_own ? own_take_snapshot(raw) : names().invoke(fn, {raw, this->target_});
  }

  std::optional<BlockWritten> apply_block(const BeforeCommit& record) override {
    const Value start = names().optional("start_line", Tree::none());
    const Value end = names().optional("end_line", Tree::none());
    const Value anchor = names().optional("anchor", Tree::none());
    const Value fn = names().found(on_host::apply_block);
    if (own(fn, on_host::apply_block)) return own_apply_block(start, end, anchor, record);
    const auto commit = [&record](const Value& result) { record(read_placed(result)); };
    if (!replaced_write(fn, {this->root_, this->target_, start, end, content_, mode_, anchor}, commit))
      return std::nullopt;
    Placed placed = read_placed(written_);
    syntax_ = names().call(on_host::get, {written_, Tree::text("syntax")});
    return BlockWritten{std::move(placed), read_verdict(syntax_)};
  }

  Creation create_file(const BeforeCreate& record) override {
    const Value fn = names().found(on_host::create_file);
    if (own(fn, on_host::create_file)) return own_create_file(record);
    if (!replaced_write(fn, {this->root_, this->target_, content_}, [&record](const Value&) { record(); }))
      return Creation{};
    syntax_ = names().call(on_host::get, {written_, Tree::text("syntax")});
    return Creation{true, read_verdict(syntax_)};
  }

  core::Json created() override {
    if (Tree::is_present(written_)) return Tree::core(Tree::item(written_, "created"));
    return created_;
  }

  bool delete_file() override {
    const Value fn = names().found(on_host::delete_file);
    if (own(fn, on_host::delete_file)) return own_delete_file();
    answer_ = names().invoke(fn, {this->root_, this->target_});
    return !has_error<Tree>(answer_);
  }

  Rolled rollback(const Steps& steps) override {
    const Value fn = names().found(on_host::rollback_steps);
    if (own(fn, on_host::rollback_steps)) return own_rollback(steps);
    this->rolled_ = names().invoke(fn, {this->snapshots_, Tree::of_core(steps.value)});
    if (!has_error<Tree>(this->rolled_)) return Rolled{};
    end_with(this->rolled_);
    return Rolled{Tree::shown_or_empty(Tree::item(this->rolled_, "error"))};
  }

  std::vector<std::string> restored() override {
    if (!Tree::is_present(this->rolled_)) return restored_;
    std::vector<std::string> out;
    Tree::each(Tree::item(this->rolled_, "restored"), [&](const Value& path) { out.push_back(Tree::shown_or_empty(path)); });
    return out;
  }

  core::Json ledger_append(const core::Json& entry) override {
    const Value fn = names().found(on_host::ledger_append);
    if (own(fn, on_host::ledger_append)) return own_ledger_append(entry);
    return Tree::core(names().invoke(fn, {this->root_, Tree::of_core(entry)}));
  }

  void ledger_amend(const core::Json& n, const core::Json& fields) override {
    const Value fn = names().found(on_host::ledger_amend);
    if (own(fn, on_host::ledger_amend)) return own_ledger_amend(n, fields);
    names().invoke(fn, {this->root_, Tree::of_core(n), Tree::of_core(fields)});
  }

  void ledger_mark_rolled_back(const Steps& steps) override {
    const Value fn = names().found(on_host::ledger_mark_rolled_back);
    if (own(fn, on_host::ledger_mark_rolled_back)) return own_ledger_mark_rolled_back(steps);
    names().invoke(fn, {this->root_, Tree::of_core(steps.value)});
  }

  core::Json static_diff() override {
    const Value after = Tree::member(this->new_index_, "enriched");
    const Value fn = names().found(on_host::static_diff);
    if (own(fn, on_host::static_diff)) return own_static_diff(after);
    return Tree::core(names().invoke(fn, {this->before_, after}));
  }

 protected:
  BranchHost<Tree>& names() { return *this->names_; }

  // Whether fn, found on the editor under that name, is still the editor's own.
  virtual bool own(const Value& fn, HostName name) = 0;
  // The editor's own functions: what each step gives, from the values the
  // step read before it found the function.
  virtual std::optional<Target> own_resolve_target(const Value& path, const Value& known) = 0;
  virtual Value own_take_snapshot(const Value& raw) = 0;
  virtual std::optional<BlockWritten> own_apply_block(const Value& start, const Value& end, const Value& anchor,
                                                      const BeforeCommit& record) = 0;
  virtual Creation own_create_file(const BeforeCreate& record) = 0;
  virtual bool own_delete_file() = 0;
  virtual Rolled own_rollback(const Steps& steps) = 0;
  virtual core::Json own_ledger_append(const core::Json& entry) = 0;
  virtual void own_ledger_amend(const core::Json& n, const core::Json& fields) = 0;
  virtual void own_ledger_mark_rolled_back(const Steps& steps) = 0;
  virtual core::Json own_static_diff(const Value& after) = 0;

  // Ends the call with the host value `got`: no value for the step.
  std::nullopt_t end_with(Value got) {
    answer_ = std::move(got);
    return std::nullopt;
  }

  static std::optional<std::string> read_verdict(const Value& syntax) {
    if (Tree::is_none(syntax)) return std::nullopt;
    return Tree::shown_or_empty(syntax);
  }

  // The input's content and mode as the steps read them, the write's verdict
  // and the host value that ended the call.
  Value content_, mode_, syntax_, answer_;
  // The editor's result of a write made by a replaced function (read later,
  // as the host reads it), and what its own made.
  Value written_;
  core::Json created_;
  std::vector<std::string> restored_;

 private:
  static Placed read_placed(const Value& result) {
    return Placed{Tree::core(Tree::item(result, "at")), Tree::core(Tree::item(result, "replaced"))};
  }

  // A write of a replaced function: its arguments, the snapshot and the
  // commit callback as keywords; whether it wrote (else its answer ends the
  // call).
  template <class Commit>
  bool replaced_write(const Value& fn, std::initializer_list<Value> args, const Commit& commit) {
    const Value hook = names().callback([&commit](const Value& result) { commit(result); });
    written_ = names().invoke_with(fn, args, {{"snapshot", this->snapshot_}, {"before_commit", hook}});
    if (!has_error<Tree>(written_)) return true;
    answer_ = written_;
    return false;
  }
};

}  // namespace colloquy::dispatch
