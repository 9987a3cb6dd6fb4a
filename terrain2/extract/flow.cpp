#include "terrain2/extract/flow.h"

#include <string>

#include "core/depth.h"
#include "core/text.h"
#include "core/tree.h"
#include "languages/tables.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

namespace {

constexpr std::size_t kFlowTextMax = 100;

// The text before the first line boundary (the host's splitlines set).
std::string_view first_line(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    if (core::text::is_line_break(core::text::next_cp(s, i))) return s.substr(0, at);
  }
  return s;
}

struct FlowWalk {
  const languages::Tables& t;
  std::string_view src;
  core::Json out = core::Json::array();

  void handle(TSNode n) {
    if (!ts_node_is_named(n)) return;
    const std::string_view type = ts_node_type(n);
    std::string text;
    if (t.flow_full_node_types.contains(type)) {
      text = core::text::collapse_ws(core::ts::node_text(src, n));
    } else if (t.flow_header_node_types.contains(type)) {
      const std::string whole = core::ts::node_text(src, n);
      const std::string line = core::text::collapse_ws(first_line(whole));
      text = std::string(core::text::strip(core::text::rstrip_chars(line, "{")));
    } else {
      return;
    }
    if (text.empty()) return;
    core::Json r = core::Json::object();
    r["start_byte"] = ts_node_start_byte(n);
    r["line"] = ts_node_start_point(n).row + 1;
    r["text"] = core::text::cap_dots(text, kFlowTextMax);
    out.push_back(std::move(r));
  }

  void visit(TSTreeCursor* c) {
    core::DepthGuard guard;
    handle(ts_tree_cursor_current_node(c));
    if (ts_tree_cursor_goto_first_child(c)) {
      do visit(c);
      while (ts_tree_cursor_goto_next_sibling(c));
      ts_tree_cursor_goto_parent(c);
    }
  }
};

}  // namespace

core::Json find_flow_statements(TSNode root, std::string_view source) {
  FlowWalk w{languages::tables(), source};
  core::ts::Cursor cur(root);
  w.visit(cur.get());
  return std::move(w.out);
}

}  // namespace terrain2::extract
