// The write host's steps that only read and change values of the host's tree
// (the session's fields, the snapshot stack, the index's tables) or call the
// module's and the index's functions by name (BranchHost), written once over a
// tree view (colloquy/settings/json_tree.h). A binding derives its host from
// this and answers only the editor, the syntax gate and the input's checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/dispatch/branch_host.h"
#include "colloquy/dispatch/write_transaction.h"
#include "core/json.h"

namespace colloquy::dispatch {

template <class Tree>
class TreeWriteHost : public WriteHost {
 public:
  using Value = typename Tree::Value;

  // `names` finds the module's and the index's functions for the steps that
  // call them.
  TreeWriteHost(Value session, Value index, Value input, Value snapshots,
                std::unique_ptr<BranchHost<Tree>> names = nullptr)
      : session_(std::move(session)),
        index_(std::move(index)),
        input_(std::move(input)),
        snapshots_(std::move(snapshots)),
        names_(std::move(names)) {}

  // --- the edit root and the target ---
  // The input's path joined onto the root without normalizing (an absolute
  // one as it is).
  Target joined_target() override {
    const Value path = Tree::item(input_, "path");
    target_ = names_->call(on_host::path_join, {root_, path});
    return Target{Tree::shown_or_empty(target_), names_->fs_path(target_, "path")};
  }

  // --- the map ---
  void reindex() override { new_index_ = names_->call(on_host::reindex_after_write, {session_, index_, root_}); }
  void restore_index() override {
    const Value restore = names_->found(on_host::restore_index);
    const Value raw = Tree::is_present(rolled_) ? Tree::item(rolled_, "raw") : raw_;
    names_->invoke(restore, {session_, Tree::member(index_, "source_root"), raw});
  }
  core::Json locate_line(const std::string& locator) override {
    return Tree::core(names_->call(on_host::resolve_line_locator, {Tree::text(locator)}));
  }
  core::Json scope_card(ScopeCard card, const core::Json& scope) override {
    const Value clip = names_->found(on_host::clip_card);
    const HostName query = card == ScopeCard::profile ? on_host::profile : on_host::get_definition;
    return Tree::core(names_->invoke(clip, {names_->call(query, {Tree::of_core(scope)})}));
  }
  std::string alias_text(std::string_view shown) override {
    return Tree::name_of(names_->call(on_host::alias_text, {Tree::text(shown)}), "_alias_text's text");
  }

  // --- the narration ---
  void narrate(std::string_view before, std::string_view after) override {
    const Value narrate = names_->found(on_host::narrate_write_diff);
    names_->invoke(narrate, {session_, target_, Tree::text(before), Tree::text(after)});
  }

  // --- the host page files ---
  std::vector<std::string> host_page_files() override {
    std::vector<std::string> out;
    Tree::each(names_->found(on_host::host_page_files),
               [&](const Value& name) { out.push_back(Tree::name_of(name, "HOST_PAGE_FILES")); });
    return out;
  }
  std::string module_dir() override {
    const Value file = names_->found(on_host::module_file);
    return names_->fs_path(names_->call(on_host::path_dirname, {file}), "module");
  }

  // --- the tool input ---
  Aim aim() override {
    Aim aim;
    const auto shown = [](const Value& v) { return Tree::shown_or_empty(v); };
    if (const Value anchor = Tree::find(input_, "anchor"); Tree::truthy(anchor)) aim.anchor = shown(anchor);
    if (const Value start = Tree::find(input_, "start_line"); given(start)) aim.start_line = shown(start);
    if (const Value end = Tree::find(input_, "end_line"); given(end)) aim.end_line = shown(end);
    if (const Value mode = Tree::find(input_, "mode"); Tree::is_present(mode)) aim.mode = shown(mode);
    return aim;
  }
  std::string block_text() override { return Tree::shown_or_empty(Tree::find(input_, "content")); }

  // --- the snapshot stack ---
  void push_snapshot(const std::optional<std::string>& undo_shift) override {
    if (undo_shift) Tree::set(snapshot_, "undo_shift", Tree::text(*undo_shift));
    Tree::append(snapshots_, snapshot_);
  }
  core::Json text_before() override { return Tree::core(Tree::item(snapshot_, "text_before")); }
  std::size_t snapshot_count() override { return Tree::length(snapshots_); }
  std::vector<std::optional<UndoShift>> undo_shifts(std::size_t count) override {
    const std::size_t depth = Tree::length(snapshots_);
    std::vector<std::optional<UndoShift>> out;
    for (std::size_t i = 0; i < count; ++i) {
      const Value snap = Tree::at(snapshots_, depth - 1 - i);
      const Value undo = Tree::find(snap, "undo_shift");
      if (!Tree::is_present(undo)) {
        out.emplace_back();
        continue;
      }
      out.push_back(UndoShift{Tree::shown_or_empty(Tree::find(snap, "path")), Tree::shown(undo)});
    }
    return out;
  }

  // --- the index's tables ---
  std::vector<std::string> caller_ids(CallerTable table, const core::Json& id, std::size_t cap) override {
    const char* name = table == CallerTable::callers_of ? "callers_of" : "dispatch_callers_of";
    const Value ids = Tree::find_at(Tree::member(index_, name), Tree::of_core(id));
    std::vector<std::string> out;
    if (!Tree::is_present(ids) || Tree::is_none(ids)) return out;
    Tree::each(ids, [&](const Value& each) {
      if (out.size() < cap) out.push_back(Tree::shown_or_empty(each));
    });
    return out;
  }
  std::optional<core::Json> now_spans(const core::Json& id) override {
    const Value node = Tree::find_at(Tree::member(new_index_, "nodes"), Tree::of_core(id));
    if (!Tree::is_present(node)) return std::nullopt;
    const Value start = Tree::item(node, "start_line");
    const Value end = Tree::find(node, "end_line");
    core::Json spans = core::Json::array();
    spans.push_back(Tree::core(start));
    spans.push_back(Tree::core(Tree::is_present(end) ? end : start));
    return spans;
  }

  // --- the session ---
  void first_touch(const core::Json& text_before) override {
    Value table = field("edited_originals");
    if (Tree::is_none(table)) {
      table = Tree::new_map();
      Tree::set_attr(session_, "edited_originals", table);
    }
    if (Tree::has_key(table, target_)) return;
    Tree::put(table, target_, Tree::of_core(text_before));
    if constexpr (!Tree::shares) Tree::set_attr(session_, "edited_originals", table);
  }
  void note_touched_scope(const core::Json& id) override {
    Value scopes = field("_touched_scopes");
    const Value key = Tree::of_core(id);
    if (!Tree::is_plain_list(scopes) || Tree::holds(scopes, key)) return;
    Tree::append(scopes, key);
    if constexpr (!Tree::shares) Tree::set_attr(session_, "_touched_scopes", scopes);
  }
  bool scope_cards_pending() override {
    if (Tree::is_none(session_)) return false;
    return !Tree::truthy(Tree::read_attr(session_, "_scope_card_shown", Tree::boolean(true)));
  }
  void mark_scope_cards_shown() override { Tree::set_attr(session_, "_scope_card_shown", Tree::boolean(true)); }
  bool exec_enabled() override { return Tree::truthy(field("exec_config")); }
  void mark_committed() override { Tree::set_attr(session_, "turn_committed_write", Tree::boolean(true)); }
  void reset_revert_count() override {
    if (!Tree::is_none(session_)) Tree::set_attr(session_, "_consecutive_reverts", Tree::number(0));
  }
  std::int64_t raise_revert_count() override {
    if (Tree::is_none(session_)) return 1;
    const Value now = Tree::read_attr(session_, "_consecutive_reverts", Tree::number(0));
    const std::int64_t n = Tree::whole(now, "_consecutive_reverts") + 1;
    Tree::set_attr(session_, "_consecutive_reverts", Tree::number(n));
    return n;
  }

 protected:
  // A session field read defensively: none without a session or the field.
  Value field(const char* name) const {
    return Tree::is_none(session_) ? Tree::none() : Tree::read_attr(session_, name, Tree::none());
  }

  static bool given(const Value& v) { return Tree::is_present(v) && !Tree::is_none(v); }

  Value session_, index_, input_, snapshots_;
  std::unique_ptr<BranchHost<Tree>> names_;
  // The edit root and the map before the write, as the preamble gives them.
  Value root_, before_;
  // The target, the snapshot taken of it and the index after the write, as
  // the binding's steps set them.
  Value target_, snapshot_, new_index_;
  // The editor's result of a rollback made by a replaced function (read
  // later, as the host reads it), and the map its own rollback gave back.
  Value rolled_, raw_;
};

}  // namespace colloquy::dispatch
