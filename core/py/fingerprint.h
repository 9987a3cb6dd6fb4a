// A content fingerprint of a host value, for telling whether a value kept
// on the host side changed since it was last seen, without converting it.
#pragma once
#include <cstdint>
#include <optional>

#include <pybind11/pybind11.h>

namespace core::py {

namespace fingerprint_detail {

inline std::uint64_t avalanche(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline std::uint64_t step(std::uint64_t h, std::uint64_t v) { return avalanche(h * 0x100000001b3ULL + v); }

inline bool hashed(PyObject* v, std::uint64_t tag, std::uint64_t& out) {
  const Py_hash_t h = PyObject_Hash(v);
  if (h == -1) {
    PyErr_Clear();
    return false;
  }
  out = step(tag, static_cast<std::uint64_t>(h));
  return true;
}

inline bool of(PyObject* v, int depth, std::uint64_t& out) {
  if (depth > 64) return false;
  PyTypeObject* t = Py_TYPE(v);
  if (t == &PyUnicode_Type) return hashed(v, 1, out);
  if (t == &PyLong_Type) return hashed(v, 2, out);
  if (t == &PyFloat_Type) return hashed(v, 3, out);
  if (v == Py_None) return out = 4, true;
  if (v == Py_True) return out = 5, true;
  if (v == Py_False) return out = 6, true;
  if (t == &PyList_Type || t == &PyTuple_Type) {
    const bool list = t == &PyList_Type;
    const Py_ssize_t n = list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v);
    std::uint64_t h = step(list ? 7 : 8, static_cast<std::uint64_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      std::uint64_t e = 0;
      if (!of(list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i), depth + 1, e)) return false;
      h = step(h, e);
    }
    return out = h, true;
  }
  if (t == &PyDict_Type) {
    std::uint64_t h = step(9, static_cast<std::uint64_t>(PyDict_GET_SIZE(v)));
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(v, &pos, &key, &value)) {
      std::uint64_t k = 0, e = 0;
      if (!of(key, depth + 1, k) || !of(value, depth + 1, e)) return false;
      h = step(step(h, k), e);
    }
    return out = h, true;
  }
  if (t == &PySet_Type || t == &PyFrozenSet_Type) {
    // Order-free: a sum of the members' mixed fingerprints.
    std::uint64_t sum = 0;
    PyObject* it = PyObject_GetIter(v);
    if (!it) {
      PyErr_Clear();
      return false;
    }
    bool ok = true;
    while (PyObject* e = PyIter_Next(it)) {
      std::uint64_t f = 0;
      ok = ok && of(e, depth + 1, f);
      Py_DECREF(e);
      sum += avalanche(f);
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) {
      PyErr_Clear();
      ok = false;
    }
    return ok && (out = step(step(t == &PySet_Type ? 10 : 11, static_cast<std::uint64_t>(PySet_GET_SIZE(v))), sum),
                  true);
  }
  return false;
}

}  // namespace fingerprint_detail

// The fingerprint of a value made of dicts, lists, tuples, sets, frozensets,
// str, int, float, bool and None (exact types, nested at most 64 deep):
// equal values of equal shape give equal fingerprints in one process (str
// hashes are salted per process), and a change anywhere inside changes it
// but for a 64-bit collision. Dicts count in their order. Any other value
// has none. Runs no host code; use with the GIL held.
inline std::optional<std::uint64_t> fingerprint(pybind11::handle v) {
  std::uint64_t out = 0;
  if (!v || !fingerprint_detail::of(v.ptr(), 0, out)) return std::nullopt;
  return out;
}

// The version of a dict (exact or derived): the host gives a dict a new one
// with each change of its items (a store of another value, a removal, a
// clear), so a held dict whose version is the one seen before holds the
// same items as then. Constant time; runs no host code. nullopt where the
// host keeps no such version.
inline std::optional<std::uint64_t> dict_version(PyObject* d) {
#if PY_VERSION_HEX < 0x030C0000
  if (!d || !PyDict_Check(d)) return std::nullopt;
  return reinterpret_cast<PyDictObject*>(d)->ma_version_tag;
#else
  (void)d;
  return std::nullopt;
#endif
}

}  // namespace core::py
