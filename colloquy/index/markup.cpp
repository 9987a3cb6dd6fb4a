#include "colloquy/index/markup.h"

#include <algorithm>
#include <unordered_map>

#include "core/quote.h"
#include "core/text.h"
#include "core/unicode.h"

namespace colloquy::index {

namespace {

namespace t = core::text;

std::string_view drop_leading_marks(std::string_view s) { return t::lstrip_chars(s, "#.["); }

}  // namespace

std::vector<std::size_t> find_anchors(std::string_view query, const std::vector<AnchorName>& anchors) {
  const std::string lowered = t::lower_full(query);
  const std::string needle(drop_leading_marks(lowered));
  std::vector<std::size_t> exact, others;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const std::string name = t::lower_full(anchors[i].name);
    if (name.find(needle) == std::string::npos && t::lower_full(anchors[i].key).find(needle) == std::string::npos)
      continue;
    (name == needle ? exact : others).push_back(i);
  }
  const auto by_key = [&](std::size_t a, std::size_t b) { return anchors[a].key < anchors[b].key; };
  std::stable_sort(exact.begin(), exact.end(), by_key);
  std::stable_sort(others.begin(), others.end(), by_key);
  exact.insert(exact.end(), others.begin(), others.end());
  if (exact.size() > MARKUP_MATCHES_MAX) exact.resize(MARKUP_MATCHES_MAX);
  return exact;
}

AnchorPick pick_anchor(std::string_view raw, const std::vector<AnchorName>& anchors) {
  std::unordered_map<std::string_view, std::size_t> by_key;
  for (std::size_t i = 0; i < anchors.size(); ++i) by_key.emplace(anchors[i].key, i);
  if (auto it = by_key.find(raw); it != by_key.end()) return {{it->second}};
  const std::string bare(t::rstrip_chars(drop_leading_marks(raw), "]"));
  for (const std::string& key : {"#" + bare, "." + bare, bare, "[" + bare + "]"})
    if (auto it = by_key.find(key); it != by_key.end()) return {{it->second}};
  const std::string lowered = t::lower_full(bare);
  AnchorPick pick;
  for (std::size_t i = 0; i < anchors.size(); ++i)
    if (t::lower_full(anchors[i].name) == lowered) pick.hits.push_back(i);
  return pick;
}

std::string no_anchor_note(std::string_view query) { return "no anchor matching " + core::text::quoted(query); }

std::string no_anchor_error(std::string_view raw) { return no_anchor_note(raw) + " -- try markup_find_anchor"; }

}  // namespace colloquy::index
