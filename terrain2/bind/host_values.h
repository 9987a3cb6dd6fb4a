// Binding helpers of the incremental binding: the C API calls that read the
// state's fragments and build the map's host values (they touch every entry
// of every fragment read, so they skip pybind11's wrappers).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::host_values {

namespace py = pybind11;

[[noreturn]] inline void not_a(const char* what, const char* expected, PyObject* v) {
  throw core::TypeError(std::string(what) + " must be " + expected + ", not " + Py_TYPE(v)->tp_name);
}

inline py::object steal(PyObject* o) {
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

inline py::list new_list(std::size_t n) {
  PyObject* l = PyList_New(static_cast<Py_ssize_t>(n));
  if (!l) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(l);
}

// d[k] = v for a dict (k and v borrowed).
inline void put(PyObject* d, PyObject* k, PyObject* v) {
  if (PyDict_SetItem(d, k, v) != 0) throw py::error_already_set();
}

// d.get(key) for a dict, borrowed; null when absent.
inline PyObject* field_of(PyObject* d, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(d, key);
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

inline bool truthy(PyObject* v) {
  const int r = PyObject_IsTrue(v);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The items of a list or tuple, else of any iterable, as borrowed pointers
// kept alive by `hold`.
inline const std::vector<PyObject*>& items_of(PyObject* seq, py::object& hold, std::vector<PyObject*>& out) {
  out.clear();
  hold = steal(PySequence_Fast(seq, "must be iterable"));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(hold.ptr());
  PyObject** items = PySequence_Fast_ITEMS(hold.ptr());
  out.assign(items, items + n);
  return out;
}

// A new list of a fragment's entries (a list, a tuple or any iterable).
inline py::object list_copy(PyObject* entries) {
  return steal(PyList_CheckExact(entries) ? PyList_GetSlice(entries, 0, PyList_GET_SIZE(entries))
                                          : PySequence_List(entries));
}

// A key of a fragment table: a tuple of `n` str.
inline void check_key(PyObject* key, Py_ssize_t n, const char* what) {
  if (!PyTuple_Check(key)) not_a(what, "a tuple", key);
  if (PyTuple_GET_SIZE(key) != n)
    throw core::ValueError(std::string(what) + " must have " + std::to_string(n) + " items, not " +
                           std::to_string(PyTuple_GET_SIZE(key)));
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!PyUnicode_Check(PyTuple_GET_ITEM(key, i))) not_a(what, "a tuple of str", PyTuple_GET_ITEM(key, i));
}

// The UTF-8 text of a str, by the kit's one conversion (lone surrogates pass).
inline std::string text_of(PyObject* v, const char* what) {
  if (!PyUnicode_Check(v)) not_a(what, "str", v);
  return core::py::utf8(v);
}

}  // namespace terrain2::bind::host_values
