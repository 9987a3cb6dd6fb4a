#include "core/tree.h"
#include <algorithm>

#include "core/errors.h"
#include "core/text.h"

namespace core::ts {

Tree::Tree(TSTree* tree, std::string source, std::string language)
    : tree_(tree), source_(std::move(source)), language_(std::move(language)) {}

Tree::~Tree() { ts_tree_delete(tree_); }
TSNode Tree::root() const { return ts_tree_root_node(tree_); }

bool Node::operator==(const Node& o) const { return tree == o.tree && ts_node_eq(raw, o.raw); }

bool is_null(TSNode n) { return ts_node_is_null(n); }
bool same(TSNode a, TSNode b) { return ts_node_eq(a, b); }
std::string_view type(TSNode n) { return ts_node_type(n); }
bool is_named(TSNode n) { return ts_node_is_named(n); }
bool is_missing(TSNode n) { return ts_node_is_missing(n); }
bool is_error(TSNode n) { return ts_node_is_error(n); }
bool has_error(TSNode n) { return ts_node_has_error(n); }
uint32_t start_byte(TSNode n) { return ts_node_start_byte(n); }
uint32_t end_byte(TSNode n) { return ts_node_end_byte(n); }
TSPoint start_point(TSNode n) { return ts_node_start_point(n); }
TSPoint end_point(TSNode n) { return ts_node_end_point(n); }
unsigned start_line(TSNode n) { return ts_node_start_point(n).row + 1; }
unsigned end_line(TSNode n) { return ts_node_end_point(n).row + 1; }
uint32_t child_count(TSNode n) { return ts_node_child_count(n); }
uint32_t named_child_count(TSNode n) { return ts_node_named_child_count(n); }
TSNode child(TSNode n, uint32_t i) { return ts_node_child(n, i); }
TSNode named_child(TSNode n, uint32_t i) { return ts_node_named_child(n, i); }
TSNode parent(TSNode n) { return ts_node_parent(n); }
TSNode prev_sibling(TSNode n) { return ts_node_prev_sibling(n); }
TSNode next_sibling(TSNode n) { return ts_node_next_sibling(n); }
TSNode prev_named_sibling(TSNode n) { return ts_node_prev_named_sibling(n); }
TSNode next_named_sibling(TSNode n) { return ts_node_next_named_sibling(n); }
TSNode descendant_for_byte_range(TSNode n, uint32_t start, uint32_t end) {
  return ts_node_descendant_for_byte_range(n, start, end);
}

TreePtr parse(const TSLanguage* grammar, std::string source, std::string language) {
  if (source.size() > 0xFFFFFFFFu) throw ValueError("source too large to parse");
  struct ParserHolder {
    TSParser* p = ts_parser_new();
    ~ParserHolder() { ts_parser_delete(p); }
  };
  thread_local ParserHolder holder;
  if (!ts_parser_set_language(holder.p, grammar)) throw RuntimeError("incompatible grammar for " + language);
  TSTree* t = ts_parser_parse_string(holder.p, nullptr, source.data(), static_cast<uint32_t>(source.size()));
  if (!t) throw RuntimeError("parse failed for " + language);
  return std::make_shared<const Tree>(t, std::move(source), std::move(language));
}

std::string_view node_bytes(std::string_view source, TSNode n) {
  const uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s >= source.size() || e <= s) return {};
  return source.substr(s, std::min<std::size_t>(e, source.size()) - s);
}

std::string node_text(std::string_view source, TSNode n) { return text::decode_utf8(node_bytes(source, n)); }

std::vector<TSNode> children(TSNode n) {
  std::vector<TSNode> out;
  const uint32_t count = ts_node_child_count(n);
  out.reserve(count);
  if (!count) return out;
  TSTreeCursor c = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do out.push_back(ts_tree_cursor_current_node(&c));
    while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return out;
}

std::vector<TSNode> named_children(TSNode n) {
  std::vector<TSNode> out;
  for (TSNode c : children(n))
    if (ts_node_is_named(c)) out.push_back(c);
  return out;
}

TSNode child_by_field(TSNode n, std::string_view field) {
  return ts_node_child_by_field_name(n, field.data(), static_cast<uint32_t>(field.size()));
}

}  // namespace core::ts
