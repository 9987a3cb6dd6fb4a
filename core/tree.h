// Syntax trees: a parsed tree that owns its source bytes, and node helpers.
// Walks inside C++ use raw TSNode values with cursors and pass the parent
// down; `Node` pairs a TSNode with the tree that keeps it valid.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "core/api.h"

namespace core::ts {

class CORE_API Tree {
 public:
  Tree(TSTree* tree, std::string source, std::string language);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  TSNode root() const;
  const std::string& source() const { return source_; }
  const std::string& language() const { return language_; }
  const TSTree* raw() const { return tree_; }

 private:
  TSTree* tree_;
  std::string source_;
  std::string language_;
};
using TreePtr = std::shared_ptr<const Tree>;

// Parses `source` with a grammar; `language` is the name the tree carries.
// A parse that does more work than its budget (parse_budget, or the bytes
// given) is cancelled and raises ParseBudgetError.
TreePtr parse(const TSLanguage* grammar, std::string source, std::string language);
TreePtr parse(const TSLanguage* grammar, std::string source, std::string language, uint64_t budget);

// The parse budget is counted in work, not time, so a file parses or is cut
// the same on any machine and under any load. Work, in bytes: parser
// operations (one per operation), source bytes handed to the lexer, and
// external-scanner state bytes restored. Real code does at most about 24 per
// source byte (the worst over the Python stdlib, the examples and the C, C++,
// C#, Go, JS, TS, CSS and HTML under /usr: importlib/bootstrap_external.py;
// real HTML at most 9), so 100 leaves a margin above 4x; the floor (16 MiB of
// work, a fraction of a second) covers small files and a few thousand nested
// HTML tags. A scanner that runs ahead (a CSS rule with many pseudo-classes
// grows quadratically) or restores state that grows with nesting (tens of
// thousands of open HTML tags: 140-600 per byte) goes past it.
inline constexpr uint64_t kParseOpsPerCheck = 100;
inline constexpr uint64_t kParseBudgetFloor = 16u << 20;
inline constexpr uint64_t kParseBudgetPerByte = 100;
// Error recovery can grow dearer per operation (a Python file whose line
// breaks are lone CRs), which no work count sees; a bound on the parsing
// thread's CPU time stops that (CPU time, so other load on the machine does
// not move it). Real code parses at several MiB/s on one core, so the bound
// is more than 4x any real parse and only such input meets it. A sanitizer
// build runs the parser about 4x slower, so its bound is 4x wider.
#ifdef ORVANE_SANITIZE
inline constexpr double kParseSecondsScale = 4.0;
#else
inline constexpr double kParseSecondsScale = 1.0;
#endif
inline constexpr double kParseSecondsFloor = 2.0 * kParseSecondsScale;
inline constexpr double kParseSecondsPerMiB = 0.5 * kParseSecondsScale;
// The work a parse of `source_bytes` bytes may do.
uint64_t parse_budget(std::size_t source_bytes);
// The work the calling thread's last parse did (measurement and tests).
uint64_t last_parse_work();

// A node together with the tree that owns it.
struct CORE_API Node {
  TreePtr tree;
  TSNode raw;
  bool operator==(const Node& o) const;
};

// Node operations. They are exported wrappers over the tree-sitter core,
// whose own symbols stay inside the shared library.
bool is_null(TSNode n);
bool same(TSNode a, TSNode b);
std::string_view type(TSNode n);
bool is_named(TSNode n);
bool is_missing(TSNode n);
bool is_error(TSNode n);
bool has_error(TSNode n);
uint32_t start_byte(TSNode n);
uint32_t end_byte(TSNode n);
TSPoint start_point(TSNode n);
TSPoint end_point(TSNode n);
// 1-based start and end lines.
unsigned start_line(TSNode n);
unsigned end_line(TSNode n);
uint32_t child_count(TSNode n);
uint32_t named_child_count(TSNode n);
TSNode child(TSNode n, uint32_t i);
TSNode named_child(TSNode n, uint32_t i);
TSNode parent(TSNode n);
TSNode prev_sibling(TSNode n);
TSNode next_sibling(TSNode n);
TSNode prev_named_sibling(TSNode n);
TSNode next_named_sibling(TSNode n);
TSNode descendant_for_byte_range(TSNode n, uint32_t start, uint32_t end);
// The children of a node (only the named ones), in order; none for a null node.
std::vector<TSNode> children(TSNode n);
std::vector<TSNode> named_children(TSNode n);

// A field's id in a grammar; 0 when the grammar has no such field. The
// grammar's own lookup scans every field name, so ids are kept per thread.
TSFieldId field_id(const TSLanguage* grammar, std::string_view name);
// field() exported for the bindings, whose modules cannot reach the
// tree-sitter core directly.
TSNode child_by_field(TSNode n, std::string_view name);

// The hot helpers below call the tree-sitter core inline, so they are for
// code inside the shared library.

inline bool null(TSNode n) { return ts_node_is_null(n); }
inline std::string_view type_name(TSNode n) { return ts_node_type(n); }
inline bool is_type(TSNode n, std::string_view t) { return t == ts_node_type(n); }
inline TSNode first_named_child(TSNode n) {
  return ts_node_named_child_count(n) ? ts_node_named_child(n, 0) : TSNode{};
}
// The parent of a node, found once: an O(depth) lookup, for the node a walk
// starts from; walks pass the parent down.
inline TSNode parent_of(TSNode n) { return ts_node_is_null(n) ? TSNode{} : ts_node_parent(n); }

// The id in the grammar of n; 0 for a null node or an empty name.
inline TSFieldId field_id(TSNode n, std::string_view name) {
  if (ts_node_is_null(n) || name.empty()) return 0;
  return field_id(ts_node_language(n), name);
}
// The first child in a field; a null node for a null node, field id 0 or an
// absent field.
inline TSNode field(TSNode n, TSFieldId id) {
  if (!id || ts_node_is_null(n)) return TSNode{};
  return ts_node_child_by_field_id(n, id);
}
inline TSNode field(TSNode n, std::string_view name) { return field(n, field_id(n, name)); }
// Whether `c` is the child of `parent` in field `id` (the first such child).
inline bool is_field_child(TSNode parent, TSFieldId id, TSNode c) {
  const TSNode f = field(parent, id);
  return !ts_node_is_null(f) && ts_node_eq(f, c);
}

// A tree cursor, freed on every way out. One cursor serves a whole walk:
// reset() moves it to another node without allocating a new one.
class Cursor {
 public:
  explicit Cursor(TSNode n) : c_(ts_tree_cursor_new(n)) {}
  ~Cursor() { ts_tree_cursor_delete(&c_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  TSTreeCursor* get() { return &c_; }
  TSNode node() const { return ts_tree_cursor_current_node(&c_); }
  bool first_child() { return ts_tree_cursor_goto_first_child(&c_); }
  bool next_sibling() { return ts_tree_cursor_goto_next_sibling(&c_); }
  bool parent() { return ts_tree_cursor_goto_parent(&c_); }
  void reset(TSNode n) { ts_tree_cursor_reset(&c_, n); }

 private:
  TSTreeCursor c_;
};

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

// Children of the nodes on a walk's path, held in one buffer: a frame pushes
// its node's children, iterates them by index while deeper frames push and
// pop above them, and pops them when done. A recursive walk so iterates
// children without a cursor or a vector per node.
class ChildStack {
 public:
  explicit ChildStack(TSNode any) : cursor_(any) {}

  // Pushes the children of n (only the named ones when `named_only`) and
  // returns their index range.
  std::pair<std::size_t, std::size_t> push(TSNode n, bool named_only) {
    const std::size_t begin = buf_.size();
    if (ts_node_child_count(n)) {
      cursor_.reset(n);
      if (cursor_.first_child()) {
        do {
          const TSNode c = cursor_.node();
          if (!named_only || ts_node_is_named(c)) buf_.push_back(c);
        } while (cursor_.next_sibling());
      }
    }
    return {begin, buf_.size()};
  }
  TSNode operator[](std::size_t i) const { return buf_[i]; }
  std::size_t size() const { return buf_.size(); }
  void pop(std::size_t begin) {
    assert(begin <= buf_.size());
    buf_.resize(begin);
  }

 private:
  Cursor cursor_;
  std::vector<TSNode> buf_;
};

// Pushes a node's children on construction and pops them on destruction.
class ChildFrame {
 public:
  ChildFrame(ChildStack& s, TSNode n, bool named_only) : s_(s) {
    auto r = s.push(n, named_only);
    begin_ = r.first;
    end_ = r.second;
  }
  // Frames nest: every deeper frame has popped its children by now.
  ~ChildFrame() {
    assert(s_.size() == end_);
    s_.pop(begin_);
  }
  ChildFrame(const ChildFrame&) = delete;
  ChildFrame& operator=(const ChildFrame&) = delete;
  std::size_t size() const { return end_ - begin_; }
  TSNode operator[](std::size_t i) const {
    assert(i < size());
    return s_[begin_ + i];
  }

 private:
  ChildStack& s_;
  std::size_t begin_, end_;
};

// Node bytes and their text (UTF-8, U+FFFD for bad sequences); empty for a
// null node or a span past the source.
std::string_view node_bytes(std::string_view source, TSNode n);
std::string node_text(std::string_view source, TSNode n);
// cap_dots(collapse_ws(node_text(source, n)), cap), decoding only as much of
// the node as the capped text needs.
std::string folded_capped(std::string_view source, TSNode n, std::size_t cap);

}  // namespace core::ts
