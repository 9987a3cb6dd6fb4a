// Tree walking helpers of the scanners over the tree toolkit's cursor. Walks keep their own stacks instead of
// recursing, so a deeply nested file cannot exhaust the native stack.
#pragma once
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/tree.h"

namespace pinmark {

using core::ts::Cursor;

inline bool is_type(TSNode n, std::string_view type) { return type == ts_node_type(n); }

// The first direct child of one of the given types; a null node when none.
inline TSNode first_child_of(TSNode n, std::initializer_list<std::string_view> types) {
  Cursor cur(n);
  if (cur.first_child()) {
    do {
      const TSNode c = cur.node();
      for (std::string_view t : types)
        if (is_type(c, t)) return c;
    } while (cur.next_sibling());
  }
  return TSNode{};
}

}  // namespace pinmark
