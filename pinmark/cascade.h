// The CSS cascade: for each element with an id or a class, the rule that wins
// each property, taken only from rules outside at-rules and only through
// simple, resting, non-universal selector groups. No answer beats a guess.
#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "pinmark/view.h"

namespace pinmark {

// (ids, classes, tags), compared lexicographically.
struct Specificity {
  std::int64_t ids = 0, classes = 0, tags = 0;
  auto operator<=>(const Specificity&) const = default;
};

// One comma group of a selector.
struct CascadeGroup {
  std::vector<std::string> subject;  // the tokens of the rightmost compound
  Specificity spec;                  // over every token of the group
  bool has_state = false;            // a subject token begins with ":"
  bool has_context = false;          // more than one compound
  bool universal = false;            // no subject token but ">", "+", "~", "*"
};

Specificity specificity(const std::vector<std::string>& tokens);
Specificity specificity(const std::vector<std::string_view>& tokens);

// The selector's comma groups, empty pieces left out.
std::vector<CascadeGroup> cascade_groups(std::string_view selector);

// Does every subject token pass on the element (its `id`, `classes`, `tag`
// and `attrs`; a missing key reads as absent)?
bool matches(const std::vector<std::string>& subject, const ElementView& element);
bool matches(const std::vector<std::string>& subject, const core::Json& element);

// One property's winner: the declaration `declaration` (its position in the
// rule's declaration map) of rule `rule` of file `file` (positions in the view).
struct CascadeWinner {
  std::uint32_t file, rule, declaration;
};

struct CascadeResult {
  // Per file, per element: the winners in the order the properties first
  // won; empty for an element without winners.
  std::vector<std::vector<std::vector<CascadeWinner>>> winners;
};

// The winners of every element of the project.
CascadeResult cascade(const ProjectView& project);

// Writes `effective` into the element records of a `files` map (file key to
// per-file record) in place, removing any earlier one first.
void compute_cascades(core::Json& files);

// The group as the host sees it: {subject, spec (a tuple), has_state,
// has_context, universal}.
core::Json group_to_json(const CascadeGroup& group);

// "<prefix>::<file key>:<line>", the uid of a file line.
std::string site_uid(std::string_view prefix, std::string_view file_key, std::int64_t line);

}  // namespace pinmark
