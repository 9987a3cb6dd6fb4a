// Small node helpers shared by the declaration extractors. Everything works
// on raw TSNode values plus the file's source bytes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/tree.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations::decl {

inline TSNode null_node() { return TSNode{}; }
inline bool is_null(TSNode n) { return ts_node_is_null(n); }

inline std::string_view type_of(TSNode n) { return ts_node_type(n); }
inline bool type_is(TSNode n, std::string_view t) { return !ts_node_is_null(n) && type_of(n) == t; }

// Fields and cursors are the tree toolkit's.
using core::ts::Cursor;
using core::ts::field;

// Node text: the bytes decoded as UTF-8 with U+FFFD for bad sequences.
inline std::string text(std::string_view src, TSNode n) { return core::ts::node_text(src, n); }
inline std::string_view bytes(std::string_view src, TSNode n) { return core::ts::node_bytes(src, n); }

// A childless node whose type contains "identifier" or is exactly "name".
inline bool is_identifier_leaf(TSNode n) {
  if (ts_node_child_count(n) != 0) return false;
  const std::string_view t = type_of(n);
  return t == "name" || t.find("identifier") != std::string_view::npos;
}

// visit(child) for every child (named and anonymous) in order, until visit
// returns true; true when it did. A cursor keeps wide nodes linear.
template <class Visit>
bool any_child(TSNode n, Visit&& visit) {
  if (ts_node_is_null(n) || ts_node_child_count(n) == 0) return false;
  Cursor cur(n);
  if (!cur.first_child()) return false;
  do {
    if (visit(cur.node())) return true;
  } while (cur.next_sibling());
  return false;
}

// The same over the named children only.
template <class Visit>
bool any_named_child(TSNode n, Visit&& visit) {
  return any_child(n, [&](TSNode c) { return ts_node_is_named(c) && visit(c); });
}

// Pre-order walk over every child (named and anonymous) below `root`, the
// root included; visit(node, parent) with a null parent for the root. Kept
// iterative so deep trees need no native stack.
template <class Visit>
void preorder(TSNode root, Visit&& visit) {
  if (ts_node_is_null(root)) return;
  Cursor cursor(root);
  TSTreeCursor& cur = *cursor.get();
  std::vector<TSNode> stack;  // ancestors of the current node
  for (;;) {
    const TSNode n = ts_tree_cursor_current_node(&cur);
    visit(n, stack.empty() ? null_node() : stack.back());
    if (ts_tree_cursor_goto_first_child(&cur)) {
      stack.push_back(n);
      continue;
    }
    for (;;) {
      if (stack.empty()) return;
      if (ts_tree_cursor_goto_next_sibling(&cur)) break;
      ts_tree_cursor_goto_parent(&cur);
      stack.pop_back();
    }
  }
}

}  // namespace terrain2::declarations::decl
