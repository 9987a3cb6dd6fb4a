// Host tables made from a core table's entries: each key a str, each value
// made by the caller (often from the host's own objects, kept by identity).
#pragma once
#include <cstddef>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/dict.h"

namespace core::py {

// A dict of the table's entries in its order: str(key) -> value_of(value).
template <class Map, class ValueOf>
pybind11::dict dict_of(const Map& table, ValueOf&& value_of) {
  pybind11::dict out;
  for (const auto& [key, value] : table) set_item(out, str_of(key), value_of(value));
  return out;
}

// A new list of the items of a host list at these positions (the same objects).
inline pybind11::list items_at(const pybind11::list& items, const std::vector<std::size_t>& positions) {
  pybind11::list out(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    PyObject* item = PyList_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(positions[i]));
    Py_INCREF(item);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return out;
}

}  // namespace core::py
