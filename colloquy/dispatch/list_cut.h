// A tool result over the cap with its longest list cut: the lists reached
// from the top through maps only, the longest of them by weight (the first
// of equals), and the most leading items of it that keep the text, its note
// included, within the cap; every other field stays whole.
//
// The walk is over any tree of values through a view `Tree` with:
//   using Value, Key;
//   static bool is_list(const Value&), is_map(const Value&);
//   static std::size_t length(const Value& list);
//   static void each_entry(const Value& map, F f);    // f(const Key&, const Value&), in order
//   static Value get(const Value& map, const Key& key);
//   static Value slice(const Value& list, std::size_t k);  // its first k items
//   static Value with_entry(const Value& map, const Key& key, Value v);  // a shallow copy
//   static std::string key_text(const Key& key);
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/dispatch/results.h"
#include "core/text.h"

namespace colloquy::dispatch {

// Lists nested deeper than this below the top are not looked at.
inline constexpr int LIST_CUT_MAX_DEPTH = 16;

template <class Tree>
class ListCut {
 public:
  using Value = typename Tree::Value;
  using Key = typename Tree::Key;

  // weight(list): its measure of "longest"; encode(value): the text of a
  // value, or nothing when it has none.
  template <class Weight, class Encode>
  static std::optional<std::string> cut(const Value& obj, std::int64_t max_chars, const Weight& weight,
                                        const Encode& encode) {
    if (max_chars <= 0) return std::nullopt;
    std::optional<At> at = longest(obj, weight);
    if (!at) return std::nullopt;
    const std::size_t total = Tree::length(at->list);
    std::string where;
    for (const Key& key : at->keys) {
      if (!where.empty()) where += '.';
      where += Tree::key_text(key);
    }
    const auto text_with = [&](std::size_t k) -> std::optional<std::string> {
      std::optional<std::string> body = encode(with_list_cut(obj, at->keys, 0, k));
      if (!body) return std::nullopt;
      return *body + list_cut_note(where, k, total, max_chars);
    };
    const auto fits = [&](std::size_t k) {
      std::optional<std::string> text = text_with(k);
      return text && core::text::cp_len(*text) <= static_cast<std::size_t>(max_chars);
    };
    const std::optional<std::size_t> kept = most_that_fit(total - 1, fits);
    if (!kept) return std::nullopt;
    return text_with(*kept);
  }

 private:
  struct At {
    std::vector<Key> keys;  // empty: the result itself
    Value list;
    std::size_t weight;
  };

  template <class Weight>
  static void collect(const Value& map, std::vector<Key>& keys, std::vector<At>& out, int depth, const Weight& weight) {
    if (depth > LIST_CUT_MAX_DEPTH) return;
    Tree::each_entry(map, [&](const Key& key, const Value& v) {
      keys.push_back(key);
      if (Tree::is_list(v) && Tree::length(v) > 0) out.push_back({keys, v, weight(v)});
      else if (Tree::is_map(v)) collect(v, keys, out, depth + 1, weight);
      keys.pop_back();
    });
  }

  template <class Weight>
  static std::optional<At> longest(const Value& obj, const Weight& weight) {
    std::vector<At> lists;
    if (Tree::is_list(obj)) {
      if (Tree::length(obj) > 0) lists.push_back({{}, obj, 0});
    } else if (Tree::is_map(obj)) {
      std::vector<Key> keys;
      collect(obj, keys, lists, 0, weight);
    }
    if (lists.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < lists.size(); ++i)
      if (lists[i].weight > lists[best].weight) best = i;
    return std::move(lists[best]);
  }

  // A copy of `obj` whose list at `keys` (from `from` on) keeps its first k
  // items; the maps on the way are shallow copies, everything else is shared.
  static Value with_list_cut(const Value& obj, const std::vector<Key>& keys, std::size_t from, std::size_t k) {
    if (from == keys.size()) return Tree::slice(obj, k);
    return Tree::with_entry(obj, keys[from], with_list_cut(Tree::get(obj, keys[from]), keys, from + 1, k));
  }
};

}  // namespace colloquy::dispatch
