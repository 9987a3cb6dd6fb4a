// Module constants and object fields set from a table of named core values,
// each made a host value by the bridge.
#pragma once
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"

namespace core::py {

// `values`: (name, core::Json) pairs, set in their order as attributes of
// `obj` (a module's constants, an object's fields).
template <class Named>
void set_attrs(pybind11::handle obj, const Named& values) {
  for (const auto& [name, value] : values)
    if (PyObject_SetAttr(obj.ptr(), str_of(name).ptr(), to_python(value).ptr()) != 0) throw pybind11::error_already_set();
}

template <class Named>
void set_module_values(pybind11::module_& m, const Named& values) {
  set_attrs(m, values);
}

}  // namespace core::py
