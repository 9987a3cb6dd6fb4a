/*
 * Answers which symbols can be reached from one symbol by following calls in one direction.
 * call_tree resolves the name, picks the proven table for the direction and runs a breadth-first
 * Walk over it; if candidates are wanted, a second pass over the same Walk follows proven and
 * candidate edges together. Both passes share the seen set and the cap, so the ids found by the
 * second are those the first did not discover, and their rows are marked as candidate.
 */
#include "colloquy/index/call_tree.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "colloquy/index/checks.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"

namespace colloquy::index {

namespace {

using Ids = std::vector<std::string>;
using Adjacency = std::unordered_map<std::string, Ids>;

// The candidate tier in the walk's direction: the lists of each key
// concatenated in table order, repeats kept.
Adjacency candidate_adjacency(const CodeIndex& ix, bool forward) {
  Adjacency out;
  auto append = [&](const std::string& key, const IdList& ids) {
    Ids& list = out[key];
    list.insert(list.end(), ids.begin(), ids.end());
  };
  if (forward) {
    for (const Json& entry : ix.map.candidate_edges) {
      // The key is created even if its candidates list is empty, so a key here does not imply a
      // neighbour; has_neighbours tests the list as well.
      Ids& list = out[text(required(entry, "caller"), "a candidate caller")];
      for (const Json& id : list_table(entry, "candidates")) list.push_back(text(id, "a candidate id"));
    }
    for (const auto& [key, ids] : ix.dispatch_callees_of) append(key, ids);
  } else {
    for (const auto& [key, ids] : ix.candidate_callers_of) append(key, ids);
    for (const auto& [key, ids] : ix.dispatch_callers_of) append(key, ids);
  }
  return out;
}

// The walk's shared state: `depth` in discovery order (the target first)
// doubles as the seen set, and every id it admits is queued at its end, so
// the queue of a pass is that list read from its start.
class Walk {
 public:
  explicit Walk(const std::string& target) { admit(target, 0); }

  // One expansion pass over the lists of each map, in order; the ids it
  // discovered, in order.
  template <typename... Maps>
  std::vector<std::size_t> bfs(const Maps&... maps) {
    std::vector<std::size_t> found;
    // Uses an index rather than iterators, because expand appends to ids_ while it is being read.
    // Each pass starts at 0 again, so a second pass also expands the ids found by the first. The
    // fold runs left to right, taking the maps in argument order for each id.
    for (std::size_t i = 0; i < ids_.size(); ++i) (expand(i, maps, found), ...);
    return found;
  }

  const Ids& ids() const { return ids_; }
  std::int64_t depth(std::size_t i) const { return depths_[i]; }
  bool truncated() const { return truncated_; }

 private:
  template <typename Map>
  void expand(std::size_t i, const Map& map, std::vector<std::size_t>& found) {
    const auto* next = neighbours(map, ids_[i]);
    if (next == nullptr) return;
    const std::int64_t d = depths_[i] + 1;
    for (const std::string& id : *next) {
      if (seen_.count(id) != 0) continue;
      // Tested only for an unseen id, so a closure of exactly CALL_TREE_CAP ids is not reported as
      // truncated. With 251 ids stored, the next new id is dropped and sets the flag.
      if (ids_.size() > CALL_TREE_CAP) {  // the target and CAP discovered ids
        truncated_ = true;
        continue;
      }
      found.push_back(ids_.size());
      admit(id, d);
    }
  }
  void admit(const std::string& id, std::int64_t d) {
    seen_.insert(id);
    ids_.push_back(id);
    depths_.push_back(d);
  }

  static const IdList* neighbours(const IdTable& map, const std::string& id) { return map.find(id); }
  static const Ids* neighbours(const Adjacency& map, const std::string& id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
  }

  Ids ids_;
  std::vector<std::int64_t> depths_;
  std::unordered_set<std::string> seen_;
  bool truncated_ = false;
};

// Looks at the tables and not at what the walk did, so a node whose neighbours were dropped at the
// cap, or had been seen before, is not taken for a leaf.
bool has_neighbours(const IdTable& proven, const Adjacency* cand, const std::string& id) {
  if (const IdList* next = proven.find(id); next != nullptr && !next->empty()) return true;
  if (cand == nullptr) return false;
  auto it = cand->find(id);
  return it != cand->end() && !it->second.empty();
}

const char* empty_note(bool forward) {
  return forward ? "nothing here calls out to in-repo code (a sink)"
                 : "nothing in-repo calls this (an entry point / dead code)";
}

}  // namespace

Json call_tree(const CodeIndex& ix, const std::string& name_or_id, const std::optional<std::string>& direction,
               bool include_candidates) {
  Json target = resolve_one(ix, name_or_id);
  if (target.is_null()) return no_symbol_matching(name_or_id);
  if (!is_single(target)) return target;
  // nullopt differs from both texts and ends here, so *direction below has a value.
  if (direction != "forward" && direction != "reverse") {
    Json error = Json::object();
    error["error"] = "direction must be 'forward' (callees) or 'reverse' (callers)";
    return error;
  }
  const bool forward = *direction == "forward";
  const IdTable& proven = forward ? ix.callees_of : ix.callers_of;
  std::optional<Adjacency> cand;
  if (include_candidates) cand = candidate_adjacency(ix, forward);
  // An empty candidate table is treated like none, which skips a second pass that could add
  // nothing.
  const Adjacency* followed = cand && !cand->empty() ? &*cand : nullptr;

  Walk walk(text(target.at("id"), "an id"));
  walk.bfs(proven);
  std::unordered_set<std::size_t> via_cand;
  // Suppose T calls A as proven, T calls C as a candidate, and C calls D as proven: the first pass
  // finds A, the second finds C and D. D is marked too, since its path runs through a candidate
  // edge.
  if (followed != nullptr)
    for (std::size_t i : walk.bfs(proven, *followed)) via_cand.insert(i);

  Json reached = Json::array();
  std::int64_t max_depth = 0;
  // Index 0 is the target itself. The indices match those returned by bfs, which is what via_cand
  // is tested against.
  for (std::size_t i = 1; i < walk.ids().size(); ++i) {
    const std::string& id = walk.ids()[i];
    max_depth = std::max(max_depth, walk.depth(i));
    // An id that is not a node still counts towards max_depth and the cap, but gets no row and is
    // not part of count.
    if (!ix.has_node(id)) continue;
    Json row = brief(ix, id);
    row["depth"] = walk.depth(i);
    if (!has_neighbours(proven, followed, id)) row["leaf"] = true;
    if (via_cand.count(i) != 0) row["via"] = "candidate";
    reached.push_back(std::move(row));
  }

  Json out = Json::object();
  out["target"] = std::move(target);
  out["direction"] = *direction;
  out["count"] = reached.size();
  out["max_depth"] = max_depth;
  // Must be read before reached is moved into the record, as must the size above.
  const bool none = reached.empty();
  out["reached"] = std::move(reached);
  if (walk.truncated()) {
    out["truncated"] = true;
    out["note"] = "stopped at " + std::to_string(CALL_TREE_CAP) + " nodes -- the real closure is larger";
  } else if (none) {
    out["note"] = empty_note(forward);
  }
  return out;
}

}  // namespace colloquy::index
