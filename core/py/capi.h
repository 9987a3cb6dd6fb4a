// C API helpers of the bindings for code that touches every entry of large
// host values (it skips pybind11's wrappers): new references owned at once,
// borrowed items, and the checks of a tuple key.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/py/args.h"

namespace core::py {

// Owns a new reference; a null one raises the host error that is set.
inline pybind11::object steal(PyObject* o) {
  if (!o) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(o);
}

// A list of n empty slots, to be filled with PyList_SET_ITEM.
inline pybind11::list new_list(std::size_t n) {
  PyObject* l = PyList_New(static_cast<Py_ssize_t>(n));
  if (!l) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::list>(l);
}

// d[k] = v for a dict (k and v borrowed).
inline void dict_set(PyObject* d, PyObject* k, PyObject* v) {
  if (PyDict_SetItem(d, k, v) != 0) throw pybind11::error_already_set();
}

// The items of a list or tuple, else of any iterable, as borrowed pointers
// kept alive by `hold`.
inline const std::vector<PyObject*>& fast_items(PyObject* seq, pybind11::object& hold, std::vector<PyObject*>& out) {
  out.clear();
  hold = steal(PySequence_Fast(seq, "must be iterable"));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(hold.ptr());
  PyObject** items = PySequence_Fast_ITEMS(hold.ptr());
  out.assign(items, items + n);
  return out;
}

// A new list of the items of a list, a tuple or any iterable.
inline pybind11::object list_copy(PyObject* items) {
  return steal(PyList_CheckExact(items) ? PyList_GetSlice(items, 0, PyList_GET_SIZE(items)) : PySequence_List(items));
}

// f(key, value) for each entry of a dict, both borrowed; the dict must not
// change meanwhile.
template <class F>
void for_each_entry(PyObject* dict, F&& f) {
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) f(k, v);
}

// f(key, value) for each item of any mapping's items(); an item that is no
// pair fails as indexing it does.
template <class F>
void for_each_item(pybind11::handle mapping, F&& f) {
  for (pybind11::handle kv : mapping.attr("items")()) {
    auto pair = pybind11::reinterpret_borrow<pybind11::tuple>(kv);
    pybind11::object k = pair[0];
    pybind11::object v = pair[1];
    f(k, v);
  }
}

// A key of n str: TypeError for another type, ValueError for another length.
inline void check_str_tuple(PyObject* key, Py_ssize_t n, const char* what) {
  if (!PyTuple_Check(key)) wrong_type(key, what, "a tuple");
  if (PyTuple_GET_SIZE(key) != n)
    throw core::ValueError(std::string(what) + " must have " + std::to_string(n) + " items, not " +
                           std::to_string(PyTuple_GET_SIZE(key)));
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!PyUnicode_Check(PyTuple_GET_ITEM(key, i))) wrong_type(PyTuple_GET_ITEM(key, i), what, "a tuple of str");
}

}  // namespace core::py
