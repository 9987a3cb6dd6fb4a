// Binding helpers of the assembly layer: reading the caller's records and
// directory names, shared by its binding files.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::assemble_values {

namespace py = pybind11;

inline const char* type_name(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

// A collection of directory names as file-system bytes.
inline std::vector<std::string> fs_names(py::handle names, const char* what) {
  std::vector<std::string> out;
  for (py::handle n : names) {
    if (!PyUnicode_Check(n.ptr())) throw core::TypeError(std::string(what) + " must be str, not " + type_name(n));
    out.push_back(core::py::fs_path_arg(n, what, true));
  }
  return out;
}

// r.get(key) of a dict (or any mapping); nullopt when absent.
inline std::optional<py::object> lookup(py::handle r, const char* key) {
  if (PyDict_Check(r.ptr())) {
    PyObject* v = PyDict_GetItemString(r.ptr(), key);
    if (!v) return std::nullopt;
    return py::reinterpret_borrow<py::object>(v);
  }
  py::object sentinel = py::module_::import("builtins").attr("object")();
  py::object v = py::reinterpret_borrow<py::object>(r).attr("get")(key, sentinel);
  if (v.is(sentinel)) return std::nullopt;
  return v;
}

// r.pop(key, None).
inline py::object pop(py::handle r, const char* key) {
  return py::reinterpret_borrow<py::object>(r).attr("pop")(key, py::none());
}

// The items of any iterable as a list (a list itself is used as is).
inline py::list as_list(py::handle items) { return py::list(py::reinterpret_borrow<py::object>(items)); }

inline py::object items_of(py::handle mapping) { return py::reinterpret_borrow<py::object>(mapping).attr("items")(); }

// The module's analyze_directory as bound (wrapped by the big-stack
// decorator), to tell whether a host replaced it.
extern PyObject* bound_driver;

}  // namespace terrain2::bind::assemble_values
