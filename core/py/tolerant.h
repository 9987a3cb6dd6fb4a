// A host call whose ordinary failure is no failure of the caller's step.
#pragma once
#include <pybind11/pybind11.h>

#include "core/py/host_values.h"

namespace core::py {

// f()'s value, or None when it raises an error of the Exception family (an
// interrupt or an exit request passes).
template <typename F>
pybind11::object none_on_error(F&& f) {
  try {
    return f();
  } catch (pybind11::error_already_set& e) {
    if (!ordinary_error(e)) throw;
    return pybind11::none();
  }
}

}  // namespace core::py
