/*
 * Both passes take a file's top-level list, move items under owners and write the list back.
 * Renesting turns the JSON into nodes linked by pointers and picks an owner for each top-level
 * node, smallest first. It requalifies, sorts and converts back only after the last move, since
 * names and order depend on the final owners. The impl merge works on the JSON by index: one sweep
 * records hosts by name, a second folds impls into them, and the list is then rebuilt without the
 * merged entries.
 */
#include "terrain2/structure/renest.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

#include "core/depth.h"
#include "core/errors.h"
#include "terrain2/constants.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

using core::Json;

// An item with its children held by pointer, so items can move between
// lists without invalidating the others. The "children" key stays in the
// item (as a placeholder) to keep its position when the list is put back.
struct Node {
  Json item;
  std::vector<Node*> kids;
  std::int64_t start = 0, end = 0;
  unsigned mark = 0;
  bool moved = false;
};

struct Arena {
  // A deque keeps element addresses stable as it grows at the end: take() holds `n` while its
  // recursive calls append more nodes, and `kids` points at elements too.
  std::deque<Node> nodes;

  Node* take(Json&& item) {
    core::DepthGuard guard;
    as_item(item);
    Node& n = nodes.emplace_back();
    n.start = need_int(item, "start_byte");
    n.end = need_int(item, "end_byte");
    Json kids = std::move(need_children(item));
    n.item = std::move(item);
    n.item["children"] = nullptr;
    n.kids.reserve(kids.size());
    for (Json& k : kids) n.kids.push_back(take(std::move(k)));
    return &n;
  }

  // Moves the item out of its node, so it can run just once per node, after all moving, renaming
  // and sorting.
  static Json give(Node* n) {
    core::DepthGuard guard;
    Json kids = Json::array();
    for (Node* k : n->kids) kids.push_back(give(k));
    n->item["children"] = std::move(kids);
    return std::move(n->item);
  }
};

// (0,10) contains (0,5) but not another (0,10). Without that exception, two items of equal span
// would each count as the other's owner.
bool contains(const Node* outer, const Node* inner) {
  if (outer->start == inner->start && outer->end == inner->end) return false;
  return outer->start <= inner->start && inner->end <= outer->end;
}

void mark_subtree(Node* n, unsigned stamp) {
  core::DepthGuard guard;
  n->mark = stamp;
  for (Node* k : n->kids) mark_subtree(k, stamp);
}

void requalify_node(Node* n, const std::string& prefix) {
  core::DepthGuard guard;
  const std::string& name = need_str(n->item, "name");
  std::string qual = prefix.empty() ? name : prefix + "." + name;
  n->item["qualified_name"] = qual;
  for (Node* k : n->kids) requalify_node(k, qual);
}

// Every moved subtree renamed under its final owner, once. Requalifying at
// each move would rename a subtree again whenever its owner moves later;
// the last renaming is the one that stays, and it is this one.
void requalify_moved(Node* n) {
  core::DepthGuard guard;
  for (Node* k : n->kids) {
    // Renaming a moved node covers its whole subtree, including nodes moved into it, so this
    // descent stops there. The walk runs from the top down, so the owner's own name is already
    // final.
    if (k->moved) requalify_node(k, need_str(n->item, "qualified_name"));
    else requalify_moved(k);
  }
}

void collect(Node* n, std::vector<Node*>& out) {
  core::DepthGuard guard;
  out.push_back(n);
  for (Node* k : n->kids) collect(k, out);
}

// The smallest item (other than X's own subtree) that contains X, earliest in
// pre-order on ties.
struct OwnerSearch {
  const Node* x;
  Node* best = nullptr;
  std::int64_t best_size = 0;
  void scan(Node* n) {
    core::DepthGuard guard;
    // The mark shuts out X and everything below it; otherwise X could be filed under its own
    // descendant and form a cycle. The children are scanned whatever the outcome here.
    if (n->mark != x->mark && contains(n, x)) {
      const std::int64_t size = n->end - n->start;
      if (!best || size < best_size) {
        best = n;
        best_size = size;
      }
    }
    for (Node* k : n->kids) scan(k);
  }
};

}  // namespace

void renest_contained_items(Json& structure_tree) {
  if (!structure_tree.is_array()) throw core::TypeError("a structure tree must be a list");
  Arena arena;
  std::vector<Node*> top;
  top.reserve(structure_tree.size());
  for (Json& item : structure_tree) top.push_back(arena.take(std::move(item)));
  structure_tree = Json::array();

  // Spans never change here, so one sweep tells which top-level items have
  // any possible owner at all; only those need a search of the tree.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // (start, end), sorted
  spans.reserve(arena.nodes.size());
  for (const Node& n : arena.nodes) spans.emplace_back(n.start, n.end);
  std::sort(spans.begin(), spans.end());
  std::vector<std::int64_t> max_end_before(spans.size() + 1);  // max end of spans[0..i)
  for (std::size_t i = 0; i < spans.size(); ++i)
    max_end_before[i + 1] = i == 0 ? spans[i].second : std::max(max_end_before[i], spans[i].second);
  // Take spans (0,100), (10,20), (10,50) and x = (10,20): lo is at 1 and max_end_before[1] is 100,
  // so the answer is true. Without the first span, lo is at 0 and the last span starting at 10
  // ends at 50 > 20, so it is true again. The spans include x's own descendants, so true only
  // means that a search is needed.
  auto may_be_contained = [&](const Node* x) {
    const auto lo = std::lower_bound(spans.begin(), spans.end(), std::pair{x->start, INT64_MIN});
    const std::size_t i = static_cast<std::size_t>(lo - spans.begin());
    if (i > 0 && max_end_before[i] >= x->end) return true;  // starts earlier, ends no earlier
    const auto hi = std::upper_bound(spans.begin(), spans.end(), std::pair{x->start, INT64_MAX});
    return hi != lo && std::prev(hi)->second > x->end;  // same start, ends later
  };

  std::vector<Node*> order = top;
  std::stable_sort(order.begin(), order.end(),
                   [](const Node* a, const Node* b) { return a->end - a->start < b->end - b->start; });
  unsigned stamp = 0;
  for (Node* x : order) {
    if (!may_be_contained(x)) continue;
    // A new stamp for each item makes the marks of earlier rounds stale, so nothing has to be
    // cleared.
    mark_subtree(x, ++stamp);
    OwnerSearch search{x};
    for (Node* t : top) search.scan(t);
    if (!search.best) continue;
    // x is still in `top`, because an item leaves it only in its own round.
    top.erase(std::find(top.begin(), top.end(), x));
    search.best->kids.push_back(x);
    x->moved = true;
  }
  for (Node* t : top) requalify_moved(t);

  std::vector<Node*> flat;
  for (Node* t : top) collect(t, flat);
  // Sorts the children of every node but leaves `top` in its original order. Moved items were
  // appended, so on an equal start they follow the children that were already there.
  for (Node* n : flat)
    std::stable_sort(n->kids.begin(), n->kids.end(), [](const Node* a, const Node* b) { return a->start < b->start; });
  for (Node* t : top) structure_tree.push_back(Arena::give(t));
}

std::vector<std::string> merge_rust_impls(Json& tree) {
  if (!tree.is_array()) throw core::TypeError("a structure tree must be a list");
  auto is_impl = [](const Json& item) {
    const Json* v = get(item, "_impl");
    return v && truthy(*v);
  };
  std::unordered_map<std::string, std::size_t> hosts;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Json& item = as_item(tree[i]);
    if (is_impl(item)) continue;
    const Json* t = get(item, "type");
    if (t && t->is_string() && is_function_kind(t->get_ref<const std::string&>())) continue;
    hosts.try_emplace(need_str(item, "name"), i);
  }

  std::vector<std::string> orphans;
  std::vector<bool> removed(tree.size(), false);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    Json& impl = tree[i];
    if (!is_impl(impl)) continue;
    const std::string name = need_str(impl, "name");
    auto it = hosts.find(name);
    if (it == hosts.end()) {
      // The first impl without a host becomes the host for its name. With two impls of Foo and no
      // Foo type, the second folds into the first, and only the first is reported.
      hosts.emplace(name, i);
      orphans.push_back(need_str(impl, "qualified_name"));
      continue;
    }
    if (it->second == i) continue;
    Json& host = tree[it->second];
    reserve_keys(host, 4);
    if (Json* kids = get(impl, "children"); kids && !kids->is_null()) {
      if (!kids->is_array()) throw core::TypeError("'children' of a structure item must be a list");
      for (Json& child : *kids) {
        // A missing list is created only once there is a child to add. A key that holds null is
        // not missing, and raises below.
        Json* hk = get(host, "children");
        if (!hk) hk = &(host["children"] = Json::array());
        if (!hk->is_array()) throw core::TypeError("'children' of a structure item must be a list");
        hk->push_back(std::move(child));
        requalify(hk->back(), need_str(host, "qualified_name"));
      }
    }
    if (const Json* ext = get(impl, "extends"); ext && truthy(*ext)) {
      const Json* items = core::sequence_items(*ext);
      if (!items) throw core::TypeError("'extends' of a structure item must be a list");
      for (const Json& base : *items) {
        Json* he = get(host, "extends");
        if (!he) he = &(host["extends"] = Json::array());
        if (!he->is_array()) throw core::TypeError("'extends' of a structure item must be a list");
        if (std::find(he->begin(), he->end(), base) == he->end()) he->push_back(base);
      }
    }
    removed[i] = true;
  }
  Json kept = Json::array();
  for (std::size_t i = 0; i < tree.size(); ++i)
    if (!removed[i]) kept.push_back(std::move(tree[i]));
  tree = std::move(kept);
  return orphans;
}

}  // namespace terrain2::structure
