/*
 * Answers a search text with a capped list of rows. A text shaped like an id, path or locator goes
 * to the resolver, and that answer stands even when it is empty. Other text is lower-cased and
 * matched in four passes: equal labels, equal binding names, labels that contain it, then binding
 * names that contain it. The passes fill one array, so earlier ones can use up the whole cap.
 */
#include "colloquy/index/search.h"

#include <string_view>

#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"

namespace colloquy::index {

namespace {

constexpr std::size_t kSearchRows = 30;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A text that reads as an id, a path or a locator goes through resolution.
bool id_like(const CodeIndex& ix, const std::string& q) {
  return contains(q, "::") || contains(q, "/") || contains(q, "\\") || resolve_line_locator(ix, q).has_value();
}

// Asked before each push, which is what holds the list to 30 rows.
bool full(const Json& rows) { return rows.size() >= kSearchRows; }

}  // namespace

Json search_one(const CodeIndex& ix, const std::string& q) {
  Json rows = Json::array();
  if (id_like(ix, q)) {
    for (const std::string& id : resolve(ix, q)) {
      if (full(rows)) break;
      rows.push_back(brief(ix, id));
    }
    return rows;
  }
  const std::string needle = lower_text(q);
  std::vector<const std::string*> exact, partial;
  label_hits(ix, needle, exact, partial);
  for (const std::string* id : exact) {
    if (full(rows)) return rows;
    rows.push_back(brief(ix, *id));
  }
  if (const auto bids = ix.binding_names.find(needle)) {
    for (const std::uint32_t bid : *bids) {
      if (full(rows)) return rows;
      rows.push_back(binding_brief(ix, binding_id(ix.bindings.entry(bid).key)));
    }
  }
  for (const std::string* id : partial) {
    if (full(rows)) return rows;
    rows.push_back(brief(ix, *id));
  }
  for (const auto& [name, bids] : ix.binding_names) {
    // Equal names were already listed by the second pass.
    if (name == needle || !contains(name, needle)) continue;
    for (const std::uint32_t bid : bids) {
      if (full(rows)) return rows;
      rows.push_back(binding_brief(ix, binding_id(ix.bindings.entry(bid).key)));
    }
  }
  return rows;
}

Json search_symbols(const CodeIndex& ix, const std::vector<std::string>& queries) {
  Json out = Json::object();
  // A repeated text is searched once; texts that differ only in case keep separate keys.
  for (const std::string& q : queries)
    if (!out.contains(q)) out[q] = search_one(ix, q);
  return out;
}

}  // namespace colloquy::index
