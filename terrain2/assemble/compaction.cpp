/*
 * Thins each record's call list in place by choosing positions first and moving the chosen calls
 * second. The two dedupe functions only read the list and return ascending indexes; `keep` then
 * builds the replacement list from them. The call operator runs this once per enabled switch, so
 * the second pass sees what the first one left.
 */
#include "terrain2/assemble/compaction.h"

#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/packed.h"
#include "terrain2/resolve/records.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

namespace {

using core::Json;
namespace rec = rs::records;

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    const std::size_t h = std::hash<std::string_view>{}(p.first);
    // Shifting `h` in makes order count: a plain XOR would hash (a, b) and (b, a) alike.
    return h ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// The kept calls, in order, as a new list.
Json keep(Json& calls, const std::vector<std::size_t>& kept) {
  Json& items = const_cast<Json&>(rec::list_or_empty(&calls, "calls"));
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(kept.size());
  // Moving empties the source slots, so `calls` must be overwritten afterwards and no index may
  // repeat.
  for (std::size_t i : kept) out.push_back(std::move(items[i]));
  return out;
}

}  // namespace

std::vector<std::size_t> dedupe_calls_by_edge(const Json& calls) {
  std::vector<std::size_t> kept;
  std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> seen;
  const Json& items = rec::list_or_empty(&calls, "calls");
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json& c = items[i];
    // The set holds views into the calls' own strings, so `calls` must stay unchanged during the
    // scan.
    if (seen.emplace(rec::need_str(c, "caller"), rec::need_str(c, "callee")).second) kept.push_back(i);
  }
  return kept;
}

std::vector<std::size_t> dedupe_consecutive_calls_by_caller(const Json& calls) {
  std::vector<std::size_t> kept;
  std::optional<std::string_view> last;
  const Json& items = rec::list_or_empty(&calls, "calls");
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& caller = rec::need_str(items[i], "caller");
    // Callers A, A, B, A keep positions 0, 2 and 3: a caller that returns later starts a new run.
    if (last && *last == caller) continue;
    kept.push_back(i);
    last = caller;
  }
  return kept;
}

void CallCompaction::operator()(Json& results) const {
  if (!by_edge && !prune_caller) return;
  Json& records = const_cast<Json&>(rec::list_or_empty(&results, "results"));
  if (by_edge)
    for (Json& r : records) {
      Json& calls = core::unpacked(const_cast<Json&>(rec::need(r, "calls")));
      calls = keep(calls, dedupe_calls_by_edge(calls));
    }
  // Dropping duplicates can join runs: from A→x, B→y, A→z, B→y, A→w the edge pass drops the second
  // B→y, and this pass then drops A→w.
  if (prune_caller)
    for (Json& r : records) {
      Json& calls = core::unpacked(const_cast<Json&>(rec::need(r, "calls")));
      calls = keep(calls, dedupe_consecutive_calls_by_caller(calls));
    }
}

}  // namespace terrain2::assemble
