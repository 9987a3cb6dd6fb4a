// A view of host values as a tree of maps (dicts) and lists (lists and
// tuples), for a layer's walk written once over any tree: entries in order,
// slices, and shallow copies with one entry replaced.
#pragma once
#include <cstddef>
#include <string>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/dict.h"

namespace core::py {

struct HostTree {
  using Value = pybind11::object;
  using Key = pybind11::object;

  static bool is_list(const Value& v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }
  static bool is_map(const Value& v) { return PyDict_Check(v.ptr()); }
  static std::size_t length(const Value& v) {
    const Py_ssize_t n = PyObject_Length(v.ptr());
    if (n < 0) throw pybind11::error_already_set();
    return static_cast<std::size_t>(n);
  }
  template <class F>
  static void each_entry(const Value& map, F&& f) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(map.ptr(), &pos, &k, &v))
      f(pybind11::reinterpret_borrow<Key>(k), pybind11::reinterpret_borrow<Value>(v));
  }
  static Value get(const Value& map, const Key& key) {
    return pybind11::reinterpret_borrow<Value>(PyDict_GetItem(map.ptr(), key.ptr()));
  }
  static Value slice(const Value& list, std::size_t k) {
    PyObject* out = PySequence_GetSlice(list.ptr(), 0, static_cast<Py_ssize_t>(k));
    if (!out) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<Value>(out);
  }
  static Value with_entry(const Value& map, const Key& key, const Value& v) {
    auto copy = pybind11::reinterpret_steal<Value>(PyDict_Copy(map.ptr()));
    if (!copy) throw pybind11::error_already_set();
    set_item(copy, key, v);
    return copy;
  }
  static std::string key_text(const Key& key) { return utf8(pybind11::str(key)); }
};

}  // namespace core::py
