// The markup queries' matching: the anchor search and the anchor lookup over
// the anchor index's keys and names, in stored order.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace colloquy::index {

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

}  // namespace colloquy::index
