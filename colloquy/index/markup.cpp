/*
 * Matches a typed anchor query against the keys and names of an index and builds the JSON answers
 * around the result. Matching yields positions in stored order rather than copies, and the answer
 * builders use those positions for both the names and the records, so the two sequences must line
 * up. A search ranks loose matches, while a lookup tries to settle on one anchor and reports
 * several hits as an ambiguity. When nothing matches, the answer carries a note or an error
 * instead of rows.
 */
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
    // An empty needle, as from the query "#", is found in every name, so such a query lists
    // anchors up to the cap.
    if (name.find(needle) == std::string::npos && t::lower_full(anchors[i].key).find(needle) == std::string::npos)
      continue;
    (name == needle ? exact : others).push_back(i);
  }
  // Compares keys only; the stable sorts leave equal keys in stored order.
  const auto by_key = [&](std::size_t a, std::size_t b) { return anchors[a].key < anchors[b].key; };
  std::stable_sort(exact.begin(), exact.end(), by_key);
  std::stable_sort(others.begin(), others.end(), by_key);
  exact.insert(exact.end(), others.begin(), others.end());
  // Cutting after the join means exact names are the last to be dropped: 5 exact and 40 others
  // leave 5 and 25.
  if (exact.size() > MARKUP_MATCHES_MAX) exact.resize(MARKUP_MATCHES_MAX);
  return exact;
}

AnchorPick pick_anchor(std::string_view raw, const std::vector<AnchorName>& anchors) {
  std::unordered_map<std::string_view, std::size_t> by_key;
  // The views point into `anchors`, which outlives the map. emplace keeps the first position of a
  // repeated key.
  for (std::size_t i = 0; i < anchors.size(); ++i) by_key.emplace(anchors[i].key, i);
  if (auto it = by_key.find(raw); it != by_key.end()) return {{it->second}};
  const std::string bare(t::rstrip_chars(drop_leading_marks(raw), "]"));
  // The order decides ties: "nav" with both "#nav" and ".nav" stored gives "#nav", with no
  // ambiguity reported.
  for (const std::string& key : {"#" + bare, "." + bare, bare, "[" + bare + "]"})
    if (auto it = by_key.find(key); it != by_key.end()) return {{it->second}};
  // Names are compared only once every key form has failed, and here several anchors may hit.
  const std::string lowered = t::lower_full(bare);
  AnchorPick pick;
  for (std::size_t i = 0; i < anchors.size(); ++i)
    if (t::lower_full(anchors[i].name) == lowered) pick.hits.push_back(i);
  return pick;
}

std::string no_anchor_note(std::string_view query) { return "no anchor matching " + core::text::quoted(query); }

std::string no_anchor_error(std::string_view raw) { return no_anchor_note(raw) + " -- try markup_find_anchor"; }

Json markup_files_answer(const std::vector<std::string>& paths, MarkupRecords& files, std::size_t anchors) {
  Json out = Json::object();
  if (paths.empty()) {
    out["note"] = kNoMarkup;
    return out;
  }
  Json& rows = out["markup_files"] = Json::object();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Json row = Json::object();
    row["source"] = files.field(i, "source");
    for (const char* key : {"elements", "rules", "js_refs"}) row[key] = files.count(i, key);
    rows[paths[i]] = std::move(row);
  }
  out["total_anchors"] = anchors;
  return out;
}

Json find_anchor_answer(std::string_view query, const std::vector<AnchorName>& names, MarkupRecords& cards) {
  Json out = Json::object();
  const std::vector<std::size_t> hits = find_anchors(query, names);
  if (hits.empty()) {
    out["note"] = no_anchor_note(query);
    return out;
  }
  Json& matches = out["matches"] = Json::array();
  // Only the hits' cards are read, so at most 30.
  for (std::size_t i : hits) {
    Json row = Json::object();
    row["key"] = names[i].key;
    row["kind"] = cards.field(i, "kind");
    row["name"] = cards.field(i, "name");
    for (const char* key : {"declared", "styled", "grabbed"}) row[key] = cards.count(i, key);
    matches.push_back(std::move(row));
  }
  return out;
}

// Expects a pick of none or several; a single hit would be listed as ambiguous, so the caller
// returns that card itself first.
Json anchor_choice_answer(std::string_view raw, const AnchorPick& pick, const std::vector<AnchorName>& names,
                          MarkupRecords& cards) {
  Json out = Json::object();
  if (pick.hits.empty()) {
    out["error"] = no_anchor_error(raw);
    return out;
  }
  Json& rows = out["ambiguous"] = Json::array();
  for (std::size_t i : pick.hits) rows.push_back(Json{{"key", names[i].key}, {"kind", cards.field(i, "kind")}});
  return out;
}

}  // namespace colloquy::index
