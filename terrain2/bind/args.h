// Binding helper: argument checks shared by the terrain2 binding files.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "core/errors.h"

namespace terrain2::bind_args {

// The UTF-8 text of a str object; lone surrogates (file names the host
// decoded with surrogate escapes) are kept as the bridge keeps them.
inline std::string utf8(pybind11::handle s) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return std::string(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  auto b = pybind11::reinterpret_steal<pybind11::object>(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass"));
  if (!b) throw pybind11::error_already_set();
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

inline std::string str_arg(pybind11::handle obj, const char* what) {
  if (!PyUnicode_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be str, not " + Py_TYPE(obj.ptr())->tp_name);
  return utf8(obj);
}

inline std::optional<std::string> opt_str_arg(pybind11::handle obj, const char* what) {
  if (obj.is_none()) return std::nullopt;
  return str_arg(obj, what);
}

inline std::int64_t int_arg(pybind11::handle obj, const char* what) {
  if (!PyLong_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be int, not " + Py_TYPE(obj.ptr())->tp_name);
  const long long v = PyLong_AsLongLong(obj.ptr());
  if (v == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  return v;
}

inline pybind11::list list_arg(pybind11::handle obj, const char* what) {
  if (!PyList_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be a list, not " + Py_TYPE(obj.ptr())->tp_name);
  return pybind11::reinterpret_borrow<pybind11::list>(obj);
}

}  // namespace terrain2::bind_args
