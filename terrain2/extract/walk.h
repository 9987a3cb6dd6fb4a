// The shared pre-order walk of the per-file passes and grammar symbol sets.
// Several passes look at every node of a file; one traversal serves them all
// (each pass is a visitor), and a visitor tests a node's type by its grammar
// symbol in a flag table instead of hashing the type name.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>
#include <vector>

#include <tree_sitter/api.h>

#include "core/depth.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

// The node types of one grammar that a predicate over type names accepts,
// one flag per symbol (aliases and the error symbols included).
class SymbolSet {
 public:
  SymbolSet() = default;
  SymbolSet(const TSLanguage* grammar, const std::function<bool(std::string_view)>& member);
  bool contains(TSNode n) const {
    const TSSymbol s = ts_node_symbol(n);
    if (s < flags_.size()) return flags_[s];
    return s == error_symbol ? error_ : s == error_repeat_symbol ? error_repeat_ : false;
  }

 private:
  static constexpr TSSymbol error_symbol = static_cast<TSSymbol>(-1);
  static constexpr TSSymbol error_repeat_symbol = static_cast<TSSymbol>(-2);
  std::vector<bool> flags_;
  bool error_ = false, error_repeat_ = false;
};

// The set for `grammar` under `key`, built by `member` on first use and kept
// for the process (the tables it reads are fixed once built). `key` names
// the set and everything `member` depends on besides the grammar.
const SymbolSet& symbol_set(const TSLanguage* grammar, std::string_view key,
                            const std::function<bool(std::string_view)>& member);

// A pre-order walk over every node below `root` (named and anonymous), the
// root included, calling enter(node, parent) on each visitor in the order
// given, and leave(node) after a node's subtree on visitors that have it.
// One level of native recursion (and one depth guard) per tree level, as
// each pass has on its own, so a tree too deep for one pass is too deep for
// the shared walk.
template <class... Visitors>
class SharedWalk {
 public:
  explicit SharedWalk(Visitors&... visitors) : visitors_(visitors...) {}

  void run(TSNode root, TSNode root_parent) {
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    struct Free {
      TSTreeCursor* c;
      ~Free() { ts_tree_cursor_delete(c); }
    } free_cursor{&cursor};
    visit(&cursor, root_parent);
  }

 private:
  void visit(TSTreeCursor* c, TSNode parent) {
    core::DepthGuard guard;
    const TSNode n = ts_tree_cursor_current_node(c);
    std::apply([&](auto&... v) { (v.enter(n, parent), ...); }, visitors_);
    if (ts_tree_cursor_goto_first_child(c)) {
      do visit(c, n);
      while (ts_tree_cursor_goto_next_sibling(c));
      ts_tree_cursor_goto_parent(c);
    }
    std::apply([&](auto&... v) { (leave_of(v, n), ...); }, visitors_);
  }

  template <class V>
  static void leave_of(V& v, TSNode n) {
    if constexpr (requires { v.leave(n); }) v.leave(n);
  }

  std::tuple<Visitors&...> visitors_;
};

template <class... Visitors>
void shared_walk(TSNode root, TSNode root_parent, Visitors&... visitors) {
  if (ts_node_is_null(root)) return;
  SharedWalk<Visitors...>(visitors...).run(root, root_parent);
}

}  // namespace terrain2::extract
