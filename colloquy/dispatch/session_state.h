// The session-state tools' rules: how much of a selection and a plan is
// kept, a plan step's status, and the texts of their answers.
#pragma once
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::dispatch {

inline constexpr std::size_t SELECTION_MAX_NAMES = 30;
inline constexpr std::size_t PLAN_MAX_STEPS = 40;

inline constexpr std::string_view NAMES_NOT_A_LIST = "names must be a list -- nothing changed";
inline constexpr std::string_view STEPS_NOT_A_LIST = "steps must be a list -- nothing changed";
inline constexpr std::string_view NAMES_SKIPPED =
    "unresolved names were skipped (no single match); the rest are now selected for the user";
inline constexpr std::string_view EMPTY_MESSAGE = "empty message -- nothing shown";
inline constexpr std::string_view MESSAGE_SHOWN = "shown to the user";

// A plan step's status: "in_progress" or "done" as given, else "pending".
std::string_view plan_status(const std::optional<std::string>& given);

// The note of an updated plan: how many of its steps are done.
std::string plan_note(std::size_t done, std::size_t steps);

// One entry of an update_plan call: its step's text, trimmed, and its status
// when that is a text.
struct PlanStep {
  std::string step;
  std::optional<std::string> status;
};

// The answer of update_plan: {"plan": the steps with a text, each with its
// status, "note": how many are done}.
core::Json plan_answer(const std::vector<PlanStep>& given);

// The answer of set_selection over the first SELECTION_MAX_NAMES of `names`:
// {"selected": each name's one match, once}, with "unresolved" (the names
// given, as they are) and the note when some matched none or several.
// resolve(name) gives a name's matches. Over any tree view
// (colloquy/settings/json_tree.h).
template <class Tree, class Resolve>
typename Tree::Value selection_answer(const typename Tree::Value& names, const Resolve& resolve) {
  using Value = typename Tree::Value;
  Value selected = Tree::new_list(), unresolved = Tree::new_list();
  const std::size_t n = std::min<std::size_t>(Tree::length(names), SELECTION_MAX_NAMES);
  for (std::size_t i = 0; i < n; ++i) {
    const Value name = Tree::at(names, i);
    const Value ids = resolve(name);
    if (Tree::length(ids) == 1 && !Tree::holds(selected, Tree::at(ids, 0))) Tree::append(selected, Tree::at(ids, 0));
    else Tree::append(unresolved, name);
  }
  Value out = Tree::new_map();
  Tree::set(out, "selected", selected);
  if (Tree::length(unresolved) == 0) return out;
  Tree::set(out, "unresolved", unresolved);
  Tree::set(out, "note", Tree::text(NAMES_SKIPPED));
  return out;
}

// The refusal of a reference topic that does not exist.
std::string unknown_topic_error(std::string_view topic);

}  // namespace colloquy::dispatch
