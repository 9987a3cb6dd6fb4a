// Shared pieces of the passes that file synthesized members under an
// existing item: a pre-order walk over every node, node text, and the
// children list of an owner.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "core/depth.h"
#include "core/json.h"
#include "core/text.h"
#include "core/tree.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure::member_walk {

// Calls `f(node)` for every node under and including `root`, named and
// anonymous, a node before its children.
template <class F>
void each_node(TSNode root, F&& f) {
  struct Walk {
    F& f;
    void visit(TSTreeCursor* c) {
      core::DepthGuard guard;
      f(ts_tree_cursor_current_node(c));
      if (ts_tree_cursor_goto_first_child(c)) {
        do visit(c);
        while (ts_tree_cursor_goto_next_sibling(c));
        ts_tree_cursor_goto_parent(c);
      }
    }
  };
  core::ts::Cursor c(root);
  Walk{f}.visit(c.get());
}

inline std::string node_text(TSNode n, std::string_view src) {
  const std::uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  return core::text::decode_utf8(src.substr(s, e - s));
}

using core::ts::field;

// The owner's children list, created when the key is missing.
core::Json& children_of(core::Json& owner);

// The item's line and byte keys from the node's span.
void put_span(core::Json& item, TSNode n);

}  // namespace terrain2::structure::member_walk
