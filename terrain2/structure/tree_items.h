// The walks and span lookups of items.h over a tree of items held in any
// tree view: the items they hand back are the tree's own values, and each
// raises where an item or list has the wrong form as the look-up in the
// host itself would.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"
#include "terrain2/structure/items.h"

namespace terrain2::structure {

// item[key]: TypeError for an item that is no map, KeyError when absent.
template <class Tree>
typename Tree::Value need_field(const typename Tree::Value& item, const char* key) {
  if (!Tree::is_map(item)) throw core::TypeError("a structure item must be a dict");
  typename Tree::Value v = Tree::map_field(item, key);
  if (!Tree::is_present(v)) throw core::KeyError(key);
  return v;
}

// The flat view's walk: every list must be a list, every item a map with
// its children.
template <class Tree>
struct TreeFlatOps {
  using List = typename Tree::Value;
  using Item = typename Tree::Value;
  template <class F>
  void each(List& list, F&& f) const {
    if (!Tree::is_plain_list(list)) throw core::TypeError("children must be a list, not " + Tree::type_name(list));
    Tree::each_item(list, [&](const Item& item) {
      need_field<Tree>(item, "children");
      f(item);
    });
  }
  List children(const Item& item) const { return need_field<Tree>(item, "children"); }
};

// The container scan: a list that is none or no list holds nothing, an item
// must be a map, a bound counts when it is an int.
template <class Tree>
struct TreeContainerOps {
  using List = std::optional<typename Tree::Value>;
  using Item = typename Tree::Value;
  template <class F>
  void each(List& list, F&& f) const {
    if (!list || !Tree::is_plain_list(*list)) return;
    Tree::each_item(*list, [&](const Item& item) {
      if (!Tree::is_map(item)) throw core::TypeError("a structure item must be a dict");
      f(item);
    });
  }
  bool span(const Item& item, std::int64_t& s, std::int64_t& e) const {
    return bound(item, "start_byte", s) && bound(item, "end_byte", e);
  }
  List children(const Item& item) const {
    typename Tree::Value kids = Tree::map_field(item, "children");
    return Tree::is_present(kids) ? List(std::move(kids)) : std::nullopt;
  }

 private:
  static bool bound(const Item& item, const char* key, std::int64_t& out) {
    typename Tree::Value v = Tree::map_field(item, key);
    if (!Tree::is_int(v)) return false;
    out = Tree::whole(v, key);
    return true;
  }
};

// The index of the winner of a span lookup over a flat list of items, -1
// when none (innermost_enclosing's rule).
template <class Tree>
std::ptrdiff_t innermost_in(const typename Tree::Value& flat, std::int64_t offset, ScopeFilter filter) {
  std::string type;
  return innermost_enclosing(
      Tree::length(flat), offset, filter,
      [&](std::size_t i) -> const std::string* {
        typename Tree::Value t = need_field<Tree>(Tree::nth(flat, i), "type");
        if (!Tree::is_text(t)) return nullptr;
        type = Tree::text_of(t);
        return &type;
      },
      [&](std::size_t i) {
        typename Tree::Value item = Tree::nth(flat, i);
        return std::pair{Tree::whole(need_field<Tree>(item, "start_byte"), "start_byte"),
                         Tree::whole(need_field<Tree>(item, "end_byte"), "end_byte")};
      });
}

// The innermost item holding [start, end] (innermost_holding's rule), or
// none.
template <class Tree>
std::optional<typename Tree::Value> innermost_item(const typename Tree::Value& tree, std::int64_t start,
                                                   std::int64_t end) {
  typename Tree::Value best{};
  innermost_holding(TreeContainerOps<Tree>{}, std::optional<typename Tree::Value>(tree), start, end, best);
  if (!Tree::is_present(best)) return std::nullopt;
  return best;
}

}  // namespace terrain2::structure
