// Insertion-ordered hash containers, the one ordered map of the engine.
//
// Entries live in one vector in insertion order (iteration order is the
// order of first insertion, as the host's dicts keep it); a compact
// open-addressing index of entry positions answers lookups by view
// (std::string_view, or a pair of views) without building a key. Small maps
// skip the index and compare stored hashes. Replacing a value keeps the
// entry's position. Nothing is ever erased.
//
// Pointers and references to values are invalidated by a later insertion
// into the same map.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

// A pair of strings used as one key (container id, member name), and the
// view that looks it up.
struct StrPair {
  std::string first, second;
  bool operator==(const StrPair&) const = default;
};
using StrPairView = std::pair<std::string_view, std::string_view>;

template <class Key>
struct KeyTraits;

template <>
struct KeyTraits<std::string> {
  using View = std::string_view;
  static View view(const std::string& k) { return k; }
  static std::string make(View v) { return std::string(v); }
  static std::size_t hash(View v) { return std::hash<std::string_view>{}(v); }
};

// Views as keys: the viewed texts must outlive the map.
template <>
struct KeyTraits<std::string_view> {
  using View = std::string_view;
  static View view(std::string_view k) { return k; }
  static std::string_view make(View v) { return v; }
  static std::size_t hash(View v) { return std::hash<std::string_view>{}(v); }
};

template <>
struct KeyTraits<StrPair> {
  using View = StrPairView;
  static View view(const StrPair& k) { return {k.first, k.second}; }
  static StrPair make(View v) { return {std::string(v.first), std::string(v.second)}; }
  static std::size_t hash(View v) {
    std::size_t h = std::hash<std::string_view>{}(v.first);
    return h ^ (std::hash<std::string_view>{}(v.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// Pairs of views as keys: the viewed texts must outlive the map. Hashed as
// the pair of strings is, so a StrPair map's hashes serve one of these.
template <>
struct KeyTraits<StrPairView> {
  using View = StrPairView;
  static View view(const StrPairView& k) { return k; }
  static StrPairView make(View v) { return v; }
  static std::size_t hash(View v) { return KeyTraits<StrPair>::hash(v); }
};

template <class Key, class Value>
class OrderedMap {
 public:
  using Traits = KeyTraits<Key>;
  using View = typename Traits::View;
  struct Entry {
    Key key;
    Value value;
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.cbegin(); }
  auto end() const { return entries_.cend(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  const Entry& entry(std::size_t i) const { return entries_[i]; }

  const Value* find(View k) const {
    const std::size_t i = position(k, Traits::hash(k));
    return i == npos ? nullptr : &entries_[i].value;
  }
  Value* find(View k) {
    const std::size_t i = position(k, Traits::hash(k));
    return i == npos ? nullptr : &entries_[i].value;
  }
  bool contains(View k) const { return position(k, Traits::hash(k)) != npos; }
  // The position of k's entry (entry(i)); size() when absent.
  std::size_t index_of(View k) const {
    const std::size_t i = position(k, Traits::hash(k));
    return i == npos ? size() : i;
  }

  // The value under k, inserted (default-constructed) when absent; the flag
  // tells whether it was inserted.
  std::pair<Value*, bool> try_emplace(View k) {
    const std::size_t h = Traits::hash(k);
    const std::size_t i = position(k, h);
    if (i != npos) return {&entries_[i].value, false};
    append(Traits::make(k), Value{}, h);
    return {&entries_.back().value, true};
  }
  Value& operator[](View k) { return *try_emplace(k).first; }
  // Inserts or replaces; a replaced entry keeps its position.
  void set(View k, Value v) {
    const std::size_t h = Traits::hash(k);
    const std::size_t i = position(k, h);
    if (i != npos) {
      entries_[i].value = std::move(v);
      return;
    }
    append(Traits::make(k), std::move(v), h);
  }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    hashes_.reserve(n);
    if (n > kLinear && slots_.size() < 2 * n) rebuild(4 * n);
  }
  // The hash entry i's key was placed by.
  std::size_t hash_at(std::size_t i) const { return hashes_[i]; }
  // Appends a key the map does not hold, whose hash (as Traits::hash gives
  // it) is known.
  void append_new(Key key, Value v, std::size_t h) {
    assert(position(Traits::view(key), h) == npos);
    append(std::move(key), std::move(v), h);
  }
  // Moves entry i of `from` in as set() would, reusing the hash it holds;
  // from's entry keeps its place, empty, so `from` no longer finds its key.
  void take_entry(OrderedMap& from, std::size_t i) {
    assert(&from != this && i < from.entries_.size());
    Entry& e = from.entries_[i];
    move_in(e, from.hashes_[i], [](Value& value, Value&& moved) { value = std::move(moved); });
    e.key = Key();
    e.value = Value();
  }
  // Moves every entry of `from` in, in its order, reusing the hashes it
  // holds: a new key is appended, an existing one's value becomes
  // combine(value, moved value). Leaves `from` empty.
  template <class Combine>
  void absorb(OrderedMap&& from, Combine&& combine) {
    assert(&from != this && from.hashes_.size() == from.entries_.size());
    for (std::size_t i = 0; i < from.entries_.size(); ++i) move_in(from.entries_[i], from.hashes_[i], combine);
    from = OrderedMap();
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kLinear = 8;  // up to this size: no index

  std::size_t position(View k, std::size_t h) const {
    assert(hashes_.size() == entries_.size());
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (hashes_[i] == h && Traits::view(entries_[i].key) == k) return i;
      return npos;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == 0) return npos;
      const std::size_t i = slot - 1;
      if (hashes_[i] == h && Traits::view(entries_[i].key) == k) return i;
    }
  }

  // Moves e (of another map, its key's hash h) in: appended when its key is
  // new, else combine(value, moved value).
  template <class Combine>
  void move_in(Entry& e, std::size_t h, Combine&& combine) {
    const std::size_t at = position(Traits::view(e.key), h);
    if (at == npos) {
      append(std::move(e.key), std::move(e.value), h);
    } else {
      combine(entries_[at].value, std::move(e.value));
    }
  }

  void append(Key key, Value v, std::size_t h) {
    entries_.push_back(Entry{std::move(key), std::move(v)});
    hashes_.push_back(h);
    const std::size_t n = entries_.size();
    if (slots_.empty() && n <= kLinear) return;
    if (slots_.size() < 2 * n) {
      rebuild(std::max<std::size_t>(32, 4 * n));
    } else {
      place(n - 1);
    }
  }

  void rebuild(std::size_t want) {
    std::size_t cap = 1;
    while (cap < want) cap <<= 1;
    slots_.assign(cap, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  void place(std::size_t i) {
    // Slots hold positions + 1 in 32 bits, and a free slot ends every probe.
    assert(i + 1 <= UINT32_MAX && slots_.size() > entries_.size());
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hashes_[i] & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i + 1);
  }

  std::vector<Entry> entries_;
  std::vector<std::size_t> hashes_;
  std::vector<std::uint32_t> slots_;
};

template <class Key>
class OrderedSet {
 public:
  using View = typename KeyTraits<Key>::View;
  // True when k was not in the set yet.
  bool insert(View k) { return map_.try_emplace(k).second; }
  bool contains(View k) const { return map_.contains(k); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const Key& at(std::size_t i) const { return map_.entry(i).key; }

  class const_iterator {
   public:
    using Inner = typename std::vector<typename OrderedMap<Key, char>::Entry>::const_iterator;
    explicit const_iterator(Inner it) : it_(it) {}
    const Key& operator*() const { return it_->key; }
    const Key* operator->() const { return &it_->key; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    Inner it_;
  };
  void reserve(std::size_t n) { map_.reserve(n); }
  // Moves in every key of `from` not held yet, in its order.
  void absorb(OrderedSet&& from) {
    map_.absorb(std::move(from.map_), [](char&, char&&) {});
  }
  const_iterator begin() const { return const_iterator(map_.begin()); }
  const_iterator end() const { return const_iterator(map_.end()); }

 private:
  OrderedMap<Key, char> map_;
};

}  // namespace core
