// A print of a host value's mutable state, for telling whether a record
// converted earlier is still what it was without converting it again: every
// dict's version tag (the interpreter changes it on each change of the dict),
// every list's size and its items' identities, tuples walked through. Texts,
// numbers and None are immutable and print nothing of their own. A value
// holding anything else (a set, unless asked for, or an object of another
// type) or nested past kMaxPrintDepth has no print: it is converted each time.
#pragma once
#include <Python.h>

#include <cstdint>
#include <optional>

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

}  // namespace core::py
