// The named entries of a host mapping read once into a core table, as the
// layers read a tool's arguments or a result's fields: for each entry there,
// whether it is truthy, None or a str, its str() text and, for the keys
// asked, its int() as a line number; a value type with `items` gets a list's
// items shown, one each. The table type is the layer's: it has
// `set(key, value)`, and its value type has those members.
#pragma once
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/host_values.h"

namespace core::py {

// One value read as above; `with_int` reads its integer too.
template <class Value>
Value shown_value(pybind11::handle v, bool with_int) {
  Value out;
  out.present = true;
  out.none = v.is_none();
  out.is_text = PyUnicode_Check(v.ptr());
  // A value whose truth cannot be told is not given.
  out.given = PyObject_IsTrue(v.ptr()) == 1;
  if (PyErr_Occurred()) PyErr_Clear();
  out.text = shown_text(v);
  if (with_int) out.integer = int_like(v);
  if constexpr (requires(Value& x) { x.items.push_back(std::string()); }) {
    out.is_list = PyList_Check(v.ptr());
    for (Py_ssize_t i = 0; out.is_list && i < PyList_GET_SIZE(v.ptr()); ++i) {
      // Held while its str() runs, which may change the list.
      auto item = pybind11::reinterpret_borrow<pybind11::object>(PyList_GET_ITEM(v.ptr(), i));
      out.items.push_back(shown_text(item));
    }
  }
  return out;
}

// The entries of a dict under `keys` (others are not read); a mapping that
// is no dict reads as empty. The keys in `int_keys` get their integer.
template <class Table, class Keys>
Table shown_args(pybind11::handle mapping, const Keys& keys, const Keys& int_keys = {}) {
  Table table;
  if (!mapping || !PyDict_Check(mapping.ptr())) return table;
  for (std::string_view key : keys) {
    const std::string name(key);
    PyObject* v = PyDict_GetItemString(mapping.ptr(), name.c_str());
    if (v == nullptr) continue;
    bool with_int = false;
    for (std::string_view k : int_keys) with_int = with_int || k == key;
    table.set(name, shown_value<typename Table::Value>(v, with_int));
  }
  return table;
}

}  // namespace core::py
