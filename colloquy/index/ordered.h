// Insertion-ordered maps for the index's tables: a key keeps the place of its
// first assignment, a later assignment replaces the value (as the host's dict
// does), and lookups go through a hash index instead of a linear search.
#pragma once
#include <cassert>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace colloquy::index {

struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    const std::size_t a = std::hash<std::string>{}(p.first);
    return a ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

template <typename K, typename V, typename Hash = std::hash<K>>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;

  // The value under key, created (default) at the end when missing.
  V& slot(const K& key) {
    auto [it, added] = pos_.try_emplace(key, entries_.size());
    if (added) entries_.emplace_back(key, V{});
    assert(it->second < entries_.size() && entries_.size() == pos_.size());
    return entries_[it->second].second;
  }
  void set(const K& key, V value) { slot(key) = std::move(value); }
  // Sets the value only when the key is new; true when it was.
  bool set_new(const K& key, V value) {
    if (contains(key)) return false;
    set(key, std::move(value));
    return true;
  }
  const V* find(const K& key) const {
    auto it = pos_.find(key);
    return it == pos_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(const K& key) const { return pos_.count(key) != 0; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<K, std::size_t, Hash> pos_;
};

// Key -> list, lists kept in append order.
template <typename T>
using Grouped = OrderedMap<std::string, std::vector<T>>;

}  // namespace colloquy::index
