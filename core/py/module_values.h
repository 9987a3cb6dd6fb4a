// Module constants and object fields set from a table of named core values,
// each made a host value by the bridge; and compiled patterns set from a
// table of named pattern texts.
#pragma once
#include <string>

#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/host_values.h"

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

// `patterns`: entries with `name`, `pattern` and `flags` (names of the host's
// `re` flags), each compiled by the host's re.compile and set in their order.
template <class Named>
void set_module_patterns(pybind11::module_& m, const Named& patterns) {
  for (const auto& entry : patterns) {
    int flags = 0;
    for (const char* flag : entry.flags) flags |= re_flag(flag);
    m.attr(str_of(entry.name)) = compile_pattern(std::string(entry.pattern), flags);
  }
}

}  // namespace core::py
