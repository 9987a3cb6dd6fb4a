// The markup queries' matching: the anchor search and the anchor lookup over
// the anchor index's keys and names, in stored order.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::index {

using core::Json;

inline constexpr std::size_t MARKUP_MATCHES_MAX = 30;

struct AnchorName {
  std::string key;
  std::string name;
};

// The anchors whose name or key holds the query (lower-cased, leading "#",
// "." and "[" dropped): exact names first, then by key; at most 30.
std::vector<std::size_t> find_anchors(std::string_view query, const std::vector<AnchorName>& anchors);

// One anchor (`hits` of one), several (the ambiguity), or none.
struct AnchorPick {
  std::vector<std::size_t> hits;
};
AnchorPick pick_anchor(std::string_view raw, const std::vector<AnchorName>& anchors);

// The answers' texts: no markup at all; no anchor found by a search; none
// found by a lookup.
inline constexpr std::string_view kNoMarkup = "no markup content (HTML/CSS/or templates embedded in code) found";
std::string no_anchor_note(std::string_view query);
std::string no_anchor_error(std::string_view raw);

// The anchor index's records (its file records or its anchor cards) as the
// answers read them, by position in stored order, each read when an answer
// shows it: a field's value (a missing one raises as the host's lookup
// does) and the length of a list (0 when absent).
class MarkupRecords {
 public:
  virtual ~MarkupRecords() = default;
  virtual Json field(std::size_t i, const char* key) = 0;
  virtual std::size_t count(std::size_t i, const char* key) = 0;
};

// `markup_list_files`: each file's source and counts, with the number of
// anchors; the note when there are no files.
Json markup_files_answer(const std::vector<std::string>& paths, MarkupRecords& files, std::size_t anchors);
// `markup_find_anchor`: the rows of the anchors find_anchors gives, or the note.
Json find_anchor_answer(std::string_view query, const std::vector<AnchorName>& names, MarkupRecords& cards);
// `markup_get_definition` when it is not one anchor's own card: the error,
// or the ambiguity's rows.
Json anchor_choice_answer(std::string_view raw, const AnchorPick& pick, const std::vector<AnchorName>& names,
                          MarkupRecords& cards);

}  // namespace colloquy::index
