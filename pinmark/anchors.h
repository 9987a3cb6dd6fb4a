// The anchor join: one card per handle (id, class, tag, attribute name) with
// the sites that declare, style, grab and use it, across every file.
#pragma once
#include <cstdint>
#include <deque>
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
    bool at_context = false;  // styled: the rule has a non-empty at_context
    std::uint32_t file;    // position in the files map
    std::uint32_t record;  // position in the file's elements, rules or js_refs
    std::uint32_t uid;     // index into `uids` (0 when the plan keeps none)
    std::int32_t via = -1;  // used sites: index into `vias`
  };
  struct Card {
    // The name is the plan's own copy, so the plan outlives the records'
    // texts; `kind` is one of "id", "class", "tag", "attr".
    std::string name;
    std::string_view kind;
    std::string key() const { return *anchor_key(kind, name); }
    std::vector<Site> declared, styled, grabbed, used_by;
    bool has_used_by = false, used_by_first = false;
    // The declaring element whose `effective` the card copies, if any.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> effective_from;
  };
  // A record's uid, "<prefix>::<file key>:<line>", kept as its parts.
  struct Uid {
    std::int64_t line;
    std::string_view prefix;  // "html", "css" or "js"
  };
  // A deque: it grows without copying what it holds, which for a large
  // project would briefly double the plan.
  std::deque<Card> cards;  // in creation order
  // One per record, reserved in one block before the join: it lives while
  // the cards are made, and smaller blocks would pin the room they free.
  // Empty in a plan made with PlanUids::Left.
  std::vector<Uid> uids;
  // The text of a site's uid; `file_key` is the key of the site's file.
  std::string uid_text(const Site& s, std::string_view file_key) const;
  std::vector<std::string> vias;
};

// Whether a plan keeps its records' uid parts: a caller that spells each
// uid from its own record's line leaves the table out.
enum class PlanUids { Kept, Left };

// The plan of the join over a project's records after the cascade.
AnchorPlan plan_anchors(const ProjectView& project, PlanUids uids = PlanUids::Kept);
// The same, freeing each file's elements, rules and lookups once the file is
// planned, so the view and the plan are never held whole at once (the file
// keys and the texts the view points into stay).
AnchorPlan plan_anchors_freeing(ProjectView& project, PlanUids uids = PlanUids::Kept);

// Marks the elements that have winners, so that the join sees the winners
// of this run whatever `effective` the records held.
void mark_winners(ProjectView& project, const CascadeResult& winners);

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
