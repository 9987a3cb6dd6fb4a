// Tree walking helpers of the scanners: a cursor that frees itself and the
// direct children of a node. Walks keep their own stacks instead of
// recursing, so a deeply nested file cannot exhaust the native stack.
#pragma once
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace pinmark {

struct Cursor {
  TSTreeCursor c;
  explicit Cursor(TSNode root) : c(ts_tree_cursor_new(root)) {}
  ~Cursor() { ts_tree_cursor_delete(&c); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
};

// Named and anonymous children, in source order.
inline std::vector<TSNode> child_nodes(TSNode n) {
  std::vector<TSNode> out;
  Cursor cur(n);
  if (ts_tree_cursor_goto_first_child(&cur.c)) {
    do out.push_back(ts_tree_cursor_current_node(&cur.c));
    while (ts_tree_cursor_goto_next_sibling(&cur.c));
  }
  return out;
}

inline bool is_type(TSNode n, std::string_view type) { return type == ts_node_type(n); }

// The first direct child of one of the given types; a null node when none.
inline TSNode first_child_of(TSNode n, std::initializer_list<std::string_view> types) {
  Cursor cur(n);
  if (ts_tree_cursor_goto_first_child(&cur.c)) {
    do {
      const TSNode c = ts_tree_cursor_current_node(&cur.c);
      for (std::string_view t : types)
        if (is_type(c, t)) return c;
    } while (ts_tree_cursor_goto_next_sibling(&cur.c));
  }
  return TSNode{};
}

}  // namespace pinmark
