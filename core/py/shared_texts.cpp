/*
 * Returns Python strs for UTF-8 texts, keeping one object per short ASCII text in an
 * open-addressed table. get hashes a text and tests it for ASCII in one pass; other texts go to
 * new_text and never enter the table. The slot count is a power of two, for masking, and grow
 * doubles it past half full, so each probe ends at a match or an empty slot.
 */
#include "core/py/shared_texts.h"

#include <pybind11/pybind11.h>

#include <cstring>

namespace core::py {

namespace {

PyObject* new_text(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  if (!o) throw pybind11::error_already_set();
  return o;
}

// A mixing hash of the text, word by word; false when a byte is not ASCII.
bool ascii_hash(std::string_view s, std::uint64_t& hash) {
  // The length seeds the hash because the last word is zero-padded: "a" and "a\0" mix the same
  // word.
  std::uint64_t bits = 0, h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  std::size_t n = s.size();
  auto mix = [&](std::uint64_t w) {
    bits |= w;
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  if (n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    mix(w);
  }
  hash = h * 0x94D049BB133111EBull;
  hash ^= hash >> 29;
  return (bits & 0x8080808080808080ull) == 0;
}

}  // namespace

SharedTexts::~SharedTexts() {
  for (const Slot& s : slots_) Py_XDECREF(s.obj);
}

PyObject* SharedTexts::get(std::string_view s) {
  std::uint64_t hash = 0;
  if (s.size() > max_size_ || !ascii_hash(s, hash)) return new_text(s);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.obj) {
      PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
      if (!o) throw pybind11::error_already_set();
      if (!s.empty()) std::memcpy(PyUnicode_1BYTE_DATA(o), s.data(), s.size());
      // One reference is the table's, the other the caller's.
      Py_INCREF(o);
      slot = {hash, o};
      // The 513th text in 1024 slots makes 1026, so the table doubles; slot dangles after that,
      // hence the return of o.
      if (++used_ * 2 > slots_.size()) grow();
      return o;
    }
    if (slot.hash == hash && static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot.obj)) == s.size() &&
        std::memcmp(PyUnicode_1BYTE_DATA(slot.obj), s.data(), s.size()) == 0) {
      Py_INCREF(slot.obj);
      return slot.obj;
    }
  }
}

void SharedTexts::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.obj) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].obj) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace core::py
