// Dict and list helpers of the bindings, and interned keys.
#pragma once
#include <pybind11/pybind11.h>

namespace core::py {

// An interned str made once, for the keys of records a binding writes or
// reads often. Kept for the life of the process (never released: statics
// outlive the interpreter). Create at module load or later, with the GIL.
class Key {
 public:
  explicit Key(const char* text) : obj_(PyUnicode_InternFromString(text)) {
    if (!obj_) throw pybind11::error_already_set();
  }
  pybind11::handle handle() const { return obj_; }
  PyObject* ptr() const { return obj_; }
  operator pybind11::handle() const { return obj_; }

 private:
  PyObject* obj_;
};

// d[k] = v for any mapping.
inline void set_item(pybind11::handle d, pybind11::handle k, pybind11::handle v) {
  if (PyObject_SetItem(d.ptr(), k.ptr(), v.ptr()) != 0) throw pybind11::error_already_set();
}

// mapping[key]: a missing key raises KeyError.
inline pybind11::object get_item(pybind11::handle mapping, pybind11::handle key) {
  PyObject* v = PyObject_GetItem(mapping.ptr(), key.ptr());
  if (!v) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(v);
}

// list.append(v); a list-like object that is no list is called by name.
inline void append(pybind11::handle list, pybind11::handle v) {
  if (!PyList_Check(list.ptr())) {
    list.attr("append")(v);
    return;
  }
  if (PyList_Append(list.ptr(), v.ptr()) != 0) throw pybind11::error_already_set();
}

}  // namespace core::py
