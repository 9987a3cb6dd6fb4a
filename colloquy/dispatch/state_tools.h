// The branches that forward to the session, written once over a tree view:
// escalation, the selection, the reference topics, the plan and the
// in-flight message. What they call on the host goes through BranchHost.
#pragma once
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/dispatch/branch_host.h"
#include "colloquy/dispatch/session_state.h"

namespace colloquy::dispatch {

// A reason that is missing or not truthy goes to the host as empty text, so str() is never asked
// to print a none value.
template <class Tree>
typename Tree::Value escalate(BranchHost<Tree>& h) {
  const typename Tree::Value reason = h.optional("reason", Tree::none());
  const typename Tree::Value shown = Tree::truthy(reason) ? h.call(on_host::str, {reason}) : Tree::text("");
  return h.call(on_host::escalate, {h.session, h.call(on_host::strip, {shown})});
}

// The session gets the very list the answer reports as "selected", replacing the earlier
// selection. Input that is not a list returns before the session is touched.
template <class Tree>
typename Tree::Value set_selection(BranchHost<Tree>& h) {
  using Value = typename Tree::Value;
  const std::optional<Value> names = h.list_input("names");
  if (!names) return h.error_map(NAMES_NOT_A_LIST);
  const auto resolve = [&](const Value& name) {
    // A none entry is resolved as empty text, not as the printed form of none.
    const Value text = Tree::is_none(name) ? Tree::text("") : h.call(on_host::str, {name});
    return h.call(on_host::list, {h.call(on_host::resolve, {text})});
  };
  const Value out = selection_answer<Tree>(*names, resolve);
  if (!Tree::is_none(h.session)) Tree::set_attr(h.session, "pending_selection", Tree::item(out, "selected"));
  return out;
}

// The topic is trimmed and lowercased before the lookup, so a key in the table must be lowercase
// to be found.
template <class Tree>
typename Tree::Value read_reference(BranchHost<Tree>& h) {
  using Value = typename Tree::Value;
  const Value topic = h.call(on_host::lower, {h.trimmed(h.optional("topic", Tree::text("")))});
  const Value topics = h.call(on_host::dict, {h.found(on_host::reference_topics)});
  Value out = Tree::new_map();
  // Tested before the item is read; a miss answers with the sorted topics so the caller can pick a
  // valid one.
  if (!Tree::has_key(topics, topic)) {
    Tree::set(out, "error", Tree::text(unknown_topic_error(Tree::text_of(topic))));
    Tree::set(out, "available", h.call(on_host::sorted, {topics}));
    return out;
  }
  Tree::set(out, "topic", topic);
  Tree::set(out, "text", h.call(on_host::alias_text, {Tree::item_of(topics, topic)}));
  return out;
}

template <class Tree>
typename Tree::Value update_plan(BranchHost<Tree>& h) {
  using Value = typename Tree::Value;
  const std::optional<Value> steps = h.list_input("steps");
  if (!steps) return h.error_map(STEPS_NOT_A_LIST);
  std::vector<PlanStep> given;
  // The cap counts raw entries, before unusable ones fall out: of 45 entries whose first 5 are
  // blank, 40 are read and at most 35 kept.
  const std::size_t n = std::min<std::size_t>(Tree::length(*steps), PLAN_MAX_STEPS);
  for (std::size_t i = 0; i < n; ++i) {
    const Value entry = Tree::at(*steps, i);
    if (!Tree::is_map(entry)) continue;
    const Value status = Tree::find(entry, "status");
    // Trimming turns a step of only whitespace into an empty one, which plan_answer drops; a
    // status that is not text becomes nullopt and ends as "pending".
    given.push_back({Tree::text_of(h.trimmed(Tree::find(entry, "step"))),
                     Tree::is_text(status) ? std::optional(Tree::text_of(status)) : std::nullopt});
  }
  const Value out = Tree::of_core(plan_answer(given));
  // The stored plan is replaced, not merged: steps left out of this call are gone, and an empty
  // list clears it.
  if (!Tree::is_none(h.session)) Tree::set_attr(h.session, "plan", Tree::item(out, "plan"));
  return out;
}

template <class Tree>
typename Tree::Value in_flight_message(BranchHost<Tree>& h) {
  const typename Tree::Value message = h.trimmed(h.optional("message", Tree::text("")));
  // Tested after trimming, so a message of only whitespace is refused before anything is recorded.
  if (!Tree::truthy(message)) return h.error_map(EMPTY_MESSAGE);
  if (!Tree::is_none(h.session)) h.call(on_host::record_narration, {h.session, message});
  typename Tree::Value out = Tree::new_map();
  Tree::set(out, "note", Tree::text(MESSAGE_SHOWN));
  return out;
}

}  // namespace colloquy::dispatch
