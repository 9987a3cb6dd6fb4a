// Module constants set from a table of named core values, each made a host
// value by the bridge.
#pragma once
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"

namespace core::py {

// `values`: (name, core::Json) pairs, set in their order.
template <class Named>
void set_module_values(pybind11::module_& m, const Named& values) {
  for (const auto& [name, value] : values) m.attr(str_of(name)) = to_python(value);
}

}  // namespace core::py
