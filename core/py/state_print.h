// A print of a host value's mutable state, for telling whether a record
// converted earlier is still what it was without converting it again: every
// dict's version tag (the interpreter changes it on each change of the dict),
// every list's size and its items' identities, tuples walked through. Texts,
// numbers and None are immutable and print nothing of their own. A value
// holding anything else (a set, unless asked for, or an object of another
// type) or nested past kMaxPrintDepth has no print: it is converted each time.
#pragma once
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/workers.h"

namespace core::py {

inline constexpr int kMaxPrintDepth = 48;

namespace detail {

inline void mix(std::uint64_t& h, std::uint64_t x) {
  h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h *= 0xff51afd7ed558ccdULL;
}

inline bool is_plain_scalar(PyObject* o) {
  return o == Py_None || PyUnicode_CheckExact(o) || PyLong_CheckExact(o) || PyBool_Check(o) || PyFloat_CheckExact(o);
}

inline bool print_into(PyObject* o, std::uint64_t& h, int depth, bool sets) {
  if (is_plain_scalar(o)) return true;
  if (depth >= kMaxPrintDepth) return false;
  if (PyDict_CheckExact(o)) {
#if PY_VERSION_HEX < 0x030C0000
    mix(h, reinterpret_cast<PyDictObject*>(o)->ma_version_tag);
#else
    return false;  // no version tag to read
#endif
    PyObject *k = nullptr, *v = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &k, &v)) {
      if (!PyUnicode_CheckExact(k) && !is_plain_scalar(k)) return false;
      if (!print_into(v, h, depth + 1, sets)) return false;
    }
    return true;
  }
  if (PyList_CheckExact(o)) {
    const Py_ssize_t n = PyList_GET_SIZE(o);
    mix(h, static_cast<std::uint64_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(o, i);
      mix(h, reinterpret_cast<std::uintptr_t>(item));
      if (!print_into(item, h, depth + 1, sets)) return false;
    }
    return true;
  }
  if (PyTuple_CheckExact(o)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i)
      if (!print_into(PyTuple_GET_ITEM(o, i), h, depth + 1, sets)) return false;
    return true;
  }
  if (sets && (PySet_CheckExact(o) || PyFrozenSet_CheckExact(o))) {
    // Order-free: the members' hashes (the set keeps them) summed, each
    // mixed alone.
    std::uint64_t sum = 0;
    Py_ssize_t pos = 0;
    PyObject* member = nullptr;
    Py_hash_t hash = 0;
    while (_PySet_NextEntry(o, &pos, &member, &hash)) {
      std::uint64_t one = 0;
      mix(one, static_cast<std::uint64_t>(hash));
      sum += one;
      if (!print_into(member, h, depth + 1, sets)) return false;
    }
    mix(h, static_cast<std::uint64_t>(PySet_GET_SIZE(o)));
    mix(h, sum);
    return true;
  }
  return false;
}

}  // namespace detail

// The print of o, or nothing when o holds a value it cannot vouch for;
// with `sets`, a set's or frozenset's size and its members' hashes print
// too. Call with the host's lock held.
inline std::optional<std::uint64_t> state_print(PyObject* o, bool sets = false) {
  std::uint64_t h = 0x243f6a8885a308d3ULL;
  if (!detail::print_into(o, h, 0, sets)) return std::nullopt;
  return h;
}

// Calls fn(i) for every i in [0, n), in batches on a few threads, for reads
// of host values (prints, look-ups by address). The caller holds the host's
// lock and waits: fn only reads (no reference counts, no allocation, no
// host call), and no host code runs meanwhile, so nothing it reads changes.
// A few batches run on the calling thread alone; heavier calls take smaller
// batches.
template <class F>
void in_batches(std::size_t n, F&& fn, std::size_t batch = 1024) {
  const std::size_t batches = (n + batch - 1) / batch;
  const unsigned threads = batches < 4 ? 1U : std::min(core::usable_cpus(), 8U);
  core::run_parallel(batches, threads, [&](std::size_t b) {
    const std::size_t end = std::min(n, (b + 1) * batch);
    for (std::size_t i = b * batch; i < end; ++i) fn(i);
  });
}

// The prints of many values (in_batches' terms); values that each hold a
// great many take a smaller `batch`.
inline std::vector<std::optional<std::uint64_t>> state_prints(const std::vector<PyObject*>& objects,
                                                              std::size_t batch = 1024) {
  std::vector<std::optional<std::uint64_t>> out(objects.size());
  in_batches(objects.size(), [&](std::size_t i) { out[i] = state_print(objects[i]); }, batch);
  return out;
}

// A table by host object address, for what was kept of the objects met: the
// entries in insertion order in one block, found through an open-addressed
// index of their places (no allocation per entry). A found entry stays in
// place until the next insertion.
template <class V>
class ByAddress {
 public:
  using value_type = std::pair<PyObject*, V>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  iterator begin() { return entries_.data(); }
  iterator end() { return entries_.data() + entries_.size(); }
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    slots_.clear();
  }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (2 * n > slots_.size()) reindex(2 * n);
  }

  const_iterator find(PyObject* key) const {
    const std::size_t at = place(key);
    return at == kNone ? end() : begin() + at;
  }
  iterator find(PyObject* key) {
    const std::size_t at = place(key);
    return at == kNone ? end() : begin() + at;
  }
  std::pair<iterator, bool> try_emplace(PyObject* key, V value) {
    if (2 * (entries_.size() + 1) > slots_.size()) reindex(2 * (entries_.size() + 1));
    std::size_t slot = first_slot(key);
    for (; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1))
      if (entries_[slots_[slot] - 1].first == key) return {begin() + (slots_[slot] - 1), false};
    entries_.emplace_back(key, std::move(value));
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
    return {begin() + (entries_.size() - 1), true};
  }
  void insert_or_assign(PyObject* key, V value) {
    auto [at, fresh] = try_emplace(key, value);
    if (!fresh) at->second = std::move(value);
  }
  V& operator[](PyObject* key) { return try_emplace(key, V{}).first->second; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t first_slot(PyObject* key) const {
    std::uint64_t x = reinterpret_cast<std::uintptr_t>(key);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x) & (slots_.size() - 1);
  }
  std::size_t place(PyObject* key) const {
    if (slots_.empty()) return kNone;
    for (std::size_t slot = first_slot(key); slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1))
      if (entries_[slots_[slot] - 1].first == key) return slots_[slot] - 1;
    return kNone;
  }
  // An index of at least n slots (a power of two) over the entries.
  void reindex(std::size_t n) {
    std::size_t size = 16;
    while (size < n) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t slot = first_slot(entries_[i].first);
      while (slots_[slot] != 0) slot = (slot + 1) & (size - 1);
      slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::vector<value_type> entries_;
  std::vector<std::uint32_t> slots_;  // 0: empty, else an entry's place + 1
};

}  // namespace core::py
