/*
 * Finds the innermost item of a structure tree that contains a byte range. The constructor sorts
 * the top-level items by start byte and builds a segment tree of maximum ends over them. find()
 * uses both to pick the last containing top-level item, then descend() follows containing children
 * through the live tree. Children added between lookups are therefore seen, while a change to the
 * top-level list would make the stored positions stale.
 */
#include "terrain2/structure/container_index.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/depth.h"
#include "core/errors.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

using core::Json;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool int_key(const Json& item, std::string_view key, std::int64_t& out) {
  const Json* v = get(item, key);
  if (!v || !v->is_number_integer()) return false;
  out = v->get<std::int64_t>();
  return true;
}

// An item lacking either integer offset holds nothing, so the search never enters its children.
bool holds(const Json& item, std::int64_t start, std::int64_t end) {
  std::int64_t s = 0, e = 0;
  return int_key(item, "start_byte", s) && int_key(item, "end_byte", e) && s <= start && end <= e;
}

// Below a containing item: the last containing child, and so on down.
Json* descend(Json& item, std::int64_t start, std::int64_t end) {
  core::DepthGuard guard;
  Json* kids = get(item, "children");
  if (!kids || !kids->is_array()) return &item;
  // There is no early exit: when children overlap, the last one in list order wins, as in a
  // pre-order scan.
  Json* last = nullptr;
  for (Json& child : *kids)
    if (holds(as_item(child), start, end)) last = &child;
  return last ? descend(*last, start, end) : &item;
}

}  // namespace

ContainerIndex::ContainerIndex(Json& tree) : tree_(tree) {
  if (!tree.is_array()) return;
  std::vector<std::size_t> spanned;
  std::vector<std::pair<std::int64_t, std::int64_t>> span;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::int64_t s = 0, e = 0;
    if (!int_key(as_item(tree[i]), "start_byte", s) || !int_key(tree[i], "end_byte", e)) continue;
    spanned.push_back(i);
    span.emplace_back(s, e);
  }
  std::vector<std::size_t> by_start(spanned.size());
  std::iota(by_start.begin(), by_start.end(), 0);
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return span[a].first < span[b].first; });
  for (std::size_t k : by_start) {
    starts_.push_back(span[k].first);
    ends_.push_back(span[k].second);
    order_.push_back(spanned[k]);
  }
  // An empty range would never reach the one-element case of the build and would recurse without
  // end.
  if (ends_.empty()) return;
  // The root is node 1 and node k has the children 2k and 2k+1; four slots per item are enough for
  // any count.
  max_end_.assign(4 * ends_.size(), std::numeric_limits<std::int64_t>::min());
  // Iterative build would need a power-of-two size; the recursive one is
  // O(n) and only log(n) deep.
  struct Build {
    ContainerIndex& self;
    std::int64_t operator()(std::size_t node, std::size_t lo, std::size_t hi) const {
      if (hi - lo == 1) return self.max_end_[node] = self.ends_[lo];
      const std::size_t mid = (lo + hi) / 2;
      return self.max_end_[node] = std::max((*this)(2 * node, lo, mid), (*this)(2 * node + 1, mid, hi));
    }
  };
  Build{*this}(1, 0, ends_.size());
}

// Every position below `prefix` whose end is at least `end`, keeping the one
// latest in the top-level list.
void ContainerIndex::collect(std::size_t node, std::size_t lo, std::size_t hi, std::size_t prefix,
                             std::int64_t end, std::size_t& best) const {
  // A subtree is skipped when all its starts lie past the prefix or none of its ends reaches far
  // enough.
  if (lo >= prefix || max_end_[node] < end) return;
  if (hi - lo == 1) {
    if (best == kNone || order_[lo] > best) best = order_[lo];
    return;
  }
  const std::size_t mid = (lo + hi) / 2;
  collect(2 * node, lo, mid, prefix, end, best);
  collect(2 * node + 1, mid, hi, prefix, end, best);
}

Json* ContainerIndex::find(std::int64_t start, std::int64_t end) {
  if (starts_.empty()) return nullptr;
  // Equal starts count too: starts 0, 10, 10, 40 and start 10 give a prefix of 3, the items that
  // begin at or before the range.
  const std::size_t prefix =
      static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), start) - starts_.begin());
  std::size_t best = kNone;
  collect(1, 0, ends_.size(), prefix, end, best);
  if (best == kNone) return nullptr;
  return descend(tree_[best], start, end);
}

}  // namespace terrain2::structure
