// The anchor join: one card per handle (id, class, tag, attribute name) with
// the sites that declare, style, grab and use it, across every file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "pinmark/cascade.h"
#include "pinmark/view.h"

namespace pinmark {

// The handle key of (kind, name): "#id", ".class", "[attr]", a bare tag;
// none for any other kind.
std::optional<std::string> anchor_key(std::string_view kind, std::string_view name);

// The join as positions into the `files` map, so a caller can build the
// sites from its own records: every value a site shows but its uid and `via`
// is a value of the record the site names.
struct AnchorPlan {
  enum class SiteKind : std::uint8_t { Declared, Styled, Grabbed, UsedInRule, UsedInElement };
  struct Site {
    SiteKind kind;
    std::uint32_t file;    // position in the files map
    std::uint32_t record;  // position in the file's elements, rules or js_refs
    std::uint32_t uid;     // index into `uids`
    std::int32_t via = -1;  // used sites: index into `vias`
  };
  struct Card {
    std::string key, name, kind;
    std::vector<Site> declared, styled, grabbed, used_by;
    bool has_used_by = false, used_by_first = false;
    // The declaring element whose `effective` the card copies, if any.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> effective_from;
  };
  std::vector<Card> cards;     // in creation order
  std::vector<std::string> uids;
  std::vector<std::string> vias;
  // Per file, per rule: whether the rule has a non-empty at_context.
  std::vector<std::vector<bool>> rule_has_context;
};

// The plan of the join over a project's records after the cascade.
AnchorPlan plan_anchors(const ProjectView& project);

// A directory run's cascade and the join over its winners: the join sees
// the winners this run gives, whatever `effective` the records held.
struct IndexPlan {
  CascadeResult winners;
  AnchorPlan anchors;
};
IndexPlan cascade_and_plan(ProjectView& project);

// Handle key to card, in the order the cards were created. Reads the records only.
core::Json build_anchors(const core::Json& files);

}  // namespace pinmark
