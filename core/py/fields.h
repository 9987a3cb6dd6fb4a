// Reading the fields of a caller's records: present values (None included)
// and values that must be integers.
#pragma once
#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "core/errors.h"

namespace core::py {

// The value under `key` of a dict, None included, as a borrowed reference;
// nullptr when absent.
inline PyObject* find_item(pybind11::handle dict, pybind11::handle key) {
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (!v && PyErr_Occurred()) throw pybind11::error_already_set();
  return v;
}

// The value under `key` of a dict, None included; a missing key raises the
// host's KeyError naming it.
inline pybind11::object need_item(pybind11::handle dict, pybind11::handle key) {
  PyObject* v = find_item(dict, key);
  if (!v) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw pybind11::error_already_set();
  }
  return pybind11::reinterpret_borrow<pybind11::object>(v);
}

// An int field of a record: TypeError "<what> must be <expected>, not <type>"
// for another type (bool counts as one unless `bool_ok`), OverflowError
// "<what> does not fit in 64 bits" past 64 bits.
inline std::int64_t int64_field(pybind11::handle v, const char* what, const char* expected, bool bool_ok) {
  if (!PyLong_Check(v.ptr()) || (!bool_ok && PyBool_Check(v.ptr())))
    throw core::TypeError(std::string(what) + " must be " + expected + ", not " + Py_TYPE(v.ptr())->tp_name);
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow) throw core::OverflowError(std::string(what) + " does not fit in 64 bits");
  if (x == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  return x;
}

// A field of a provider record read by name, from a plain map (its key) or
// an attribute object alike; None when the record has no such field.
inline pybind11::object field_of(pybind11::handle record, const char* name) {
  if (!record || record.is_none()) return pybind11::none();
  if (PyDict_Check(record.ptr())) {
    PyObject* v = PyDict_GetItemString(record.ptr(), name);
    return v ? pybind11::reinterpret_borrow<pybind11::object>(v) : pybind11::none();
  }
  return pybind11::getattr(record, name, pybind11::none());
}

}  // namespace core::py
