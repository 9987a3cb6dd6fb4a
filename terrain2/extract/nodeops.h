// Small syntax-tree helpers shared by the assignment and mention walks:
// node text and a child buffer that lets a recursive walk iterate children
// without a cursor or a vector per node (fields and cursors: core/tree.h).
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "core/text.h"
#include "core/tree.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract::nodeops {

inline bool null(TSNode n) { return ts_node_is_null(n); }
inline std::string_view type(TSNode n) { return ts_node_type(n); }

// The node's source bytes (empty for a null node or a span past the source).
inline std::string_view bytes(std::string_view src, TSNode n) {
  if (ts_node_is_null(n)) return {};
  const uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s >= src.size() || e <= s) return {};
  return src.substr(s, std::min<std::size_t>(e, src.size()) - s);
}
// The node's text: its bytes decoded as UTF-8, bad sequences as U+FFFD.
inline std::string text(std::string_view src, TSNode n) { return core::text::decode_utf8(bytes(src, n)); }

// cap_dots(collapse_ws(text(src, n)), cap), reading only as much of the
// node as the capped text needs. Folding white space only ever appends, and
// the decoder never takes an ASCII byte into the sequence before it, so the
// bytes are decoded and folded in runs cut before an ASCII byte until more
// than `cap` characters are out.
inline std::string folded_capped(std::string_view src, TSNode n, std::size_t cap) {
  const std::string_view raw = bytes(src, n);
  constexpr std::size_t kRun = 512;
  std::string out;
  std::size_t chars = 0;
  bool pending = false;
  for (std::size_t pos = 0; pos < raw.size() && chars <= cap;) {
    std::size_t end = std::min(raw.size(), pos + kRun);
    while (end < raw.size() && static_cast<unsigned char>(raw[end]) >= 0x80) ++end;
    const std::string run = core::text::decode_utf8(raw.substr(pos, end - pos));
    pos = end;
    for (std::size_t i = 0; i < run.size() && chars <= cap;) {
      const std::size_t at = i;
      const char32_t c = core::text::next_cp(run, i);
      if (core::text::is_space(c)) {
        pending = true;
        continue;
      }
      if (pending && !out.empty()) {
        out += ' ';
        ++chars;
      }
      pending = false;
      out.append(run, at, i - at);
      ++chars;
    }
  }
  return core::text::cap_dots(out, cap);
}

// Whether `c` is the child of `parent` in field `id` (the first such child).
inline bool is_field_child(TSNode parent, TSFieldId id, TSNode c) {
  const TSNode f = core::ts::field(parent, id);
  return !ts_node_is_null(f) && ts_node_eq(f, c);
}

inline TSNode first_named_child(TSNode n) {
  return ts_node_named_child_count(n) ? ts_node_named_child(n, 0) : TSNode{};
}

// The parent of a node, found once: an O(depth) lookup, used only for the
// node a walk starts from.
inline TSNode parent_of(TSNode n) { return ts_node_is_null(n) ? TSNode{} : ts_node_parent(n); }

// Children of the nodes on a walk's path, held in one buffer: a frame pushes
// its node's children, iterates them by index while deeper frames push and
// pop above them, and pops them when done.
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
  void pop(std::size_t begin) { buf_.resize(begin); }

 private:
  core::ts::Cursor cursor_;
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
  ~ChildFrame() { s_.pop(begin_); }
  ChildFrame(const ChildFrame&) = delete;
  ChildFrame& operator=(const ChildFrame&) = delete;
  std::size_t size() const { return end_ - begin_; }
  TSNode operator[](std::size_t i) const { return s_[begin_ + i]; }

 private:
  ChildStack& s_;
  std::size_t begin_, end_;
};

}  // namespace terrain2::extract::nodeops
