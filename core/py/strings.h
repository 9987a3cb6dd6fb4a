// Host strings for the texts of large tables: each distinct text becomes one
// str object, shared by every value that holds it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/layout.h"

namespace core::py {

// The cache keys view the UTF-8 text that each cached object keeps itself
// (for ASCII, its own characters), so a text given as a view may be freed or
// moved right after the call. Use with the GIL held.
class PyStrings {
 public:
  explicit PyStrings(std::size_t expected = 0) { cache_.reserve(expected); }
  PyStrings(const PyStrings&) = delete;
  PyStrings& operator=(const PyStrings&) = delete;

  pybind11::object operator()(std::string_view s) {
    if (auto hit = cache_.find(s); hit != cache_.end()) return hit->second;
    // Lone surrogates (file names, see core::text::fsdecode) pass.
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
    if (!o) throw pybind11::error_already_set();
    auto made = pybind11::reinterpret_steal<pybind11::object>(o);
    Py_ssize_t n = 0;
    const char* own = PyUnicode_AsUTF8AndSize(o, &n);
    std::string_view key;
    if (own) {
      key = std::string_view(own, static_cast<std::size_t>(n));
    } else {
      // A text with lone surrogates has no UTF-8 form of its own: keep a copy.
      PyErr_Clear();
      key = owned_.emplace_back(s);
    }
    cache_.emplace(key, made);
    return made;
  }

 private:
  std::unordered_map<std::string_view, pybind11::object> cache_;  // keys view the values' own text or owned_
  std::deque<std::string> owned_;  // grows without moving its texts
};

}  // namespace core::py

namespace core::py {

// The UTF-8 text of a str as a view of the object's own cached form, valid
// while the object lives; a text with lone surrogates (which has no such
// form) is copied into `owned`. Use with the GIL held.
template <class Owned>
std::string_view utf8_view(PyObject* s, Owned& owned) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s, &n)) return std::string_view(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  auto b = pybind11::reinterpret_steal<pybind11::object>(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
  if (!b) throw pybind11::error_already_set();
  return owned.emplace_back(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

}  // namespace core::py

namespace core::py {

// Hashes texts for maps looked up by views (heterogeneous look-up).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// A map keyed by views of texts that outlive it.
template <class V>
using ByText = std::unordered_map<std::string_view, V, TextHash, std::equal_to<>>;

}  // namespace core::py

namespace core::py {

// ASCII str objects looked up by their text, a word per slot (the object's
// address and, in the bits above it, a part of its text's hash, so that a
// probe reads an object only where that part matches): the strs a host
// value holds already (a dict's keys, say), so that a new value of one of
// those texts can be that very object. Holds a reference to each; a str
// that is not compact ASCII is not taken. Use with the GIL held.
//
// A borrowing table holds no reference: for a table that lives while the
// strs' holders keep them and no host code runs (so it may also be filled
// by a thread reading plain values while the lock's holder waits, as
// core/py/plain_reads.h's reads are).
class HeldStrs {
 public:
  struct Borrowing {};
  HeldStrs() = default;
  explicit HeldStrs(Borrowing) : borrows_(true) {}
  ~HeldStrs() {
    if (borrows_) return;
    for (std::uint64_t slot : slots_)
      if (slot != 0) Py_DECREF(object(slot));
  }
  HeldStrs(const HeldStrs&) = delete;
  HeldStrs& operator=(const HeldStrs&) = delete;

  // Room for n strs without growing.
  void reserve(std::size_t n) {
    std::size_t size = 64;
    while (3 * size < 4 * n) size *= 2;
    if (size > slots_.size()) rehash(size);
  }
  // Takes s (borrowed) unless it is no exact compact ASCII str, its text is
  // held already or its address is past what a slot holds.
  void add(PyObject* s) {
    if (!PyUnicode_CheckExact(s) || !PyUnicode_IS_COMPACT_ASCII(s)) return;
    const auto address = reinterpret_cast<std::uintptr_t>(s);
    if (address & ~kAddressBits) return;
    const std::string_view text = text_of(s);
    if (find(text) != nullptr) return;
    if (4 * (used_ + 1) > 3 * slots_.size()) rehash(std::max<std::size_t>(64, 2 * slots_.size()));
    if (!borrows_) Py_INCREF(s);
    const std::uint64_t h = hash(text);
    place((h & ~kAddressBits) | address, h);
    ++used_;
    shortest_ = std::min(shortest_, text.size());
    longest_ = std::max(longest_, text.size());
  }
  // The str of this text (borrowed), or null.
  PyObject* find(std::string_view text) const {
    // Most texts that are none of these answer by their length alone.
    if (text.size() < shortest_ || text.size() > longest_) return nullptr;
    const std::uint64_t h = hash(text), tag = h & ~kAddressBits;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return nullptr;
      if ((slot & ~kAddressBits) != tag) continue;
      PyObject* o = object(slot);
      if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)) == text.size() &&
          std::memcmp(PyUnicode_1BYTE_DATA(o), text.data(), text.size()) == 0)
        return o;
    }
  }
  // The held str of this text, else a new one (lone surrogates pass).
  pybind11::str get(std::string_view text) const {
    if (PyObject* o = find(text)) return pybind11::reinterpret_borrow<pybind11::str>(o);
    return str_of(text);
  }
  std::size_t size() const { return used_; }
  // The references, handed to `out` (none when borrowing); the table is left empty.
  void hand_over(std::vector<PyObject*>& out) {
    for (std::uint64_t slot : slots_)
      if (slot != 0 && !borrows_) out.push_back(object(slot));
    slots_.clear();
    used_ = 0;
    shortest_ = SIZE_MAX;
    longest_ = 0;
  }

 private:
  static constexpr std::uint64_t kAddressBits = (std::uint64_t{1} << 48) - 1;
  static PyObject* object(std::uint64_t slot) { return reinterpret_cast<PyObject*>(slot & kAddressBits); }
  static std::string_view text_of(PyObject* o) {
    return {reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
  }
  static std::uint64_t hash(std::string_view text) { return word_hash(text) * 0x94D049BB133111EBull; }
  void place(std::uint64_t slot, std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  void rehash(std::size_t size) {
    std::vector<std::uint64_t> old(size, 0);
    old.swap(slots_);
    for (std::uint64_t slot : old)
      if (slot != 0) place(slot, hash(text_of(object(slot))));
  }

  std::vector<std::uint64_t> slots_;  // a power of two of them, at most 3/4 used
  std::size_t used_ = 0;
  std::size_t shortest_ = SIZE_MAX, longest_ = 0;  // the held texts' lengths
  bool borrows_ = false;
};

}  // namespace core::py
