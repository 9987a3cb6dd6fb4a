// A call whose operating-system error (the host's OSError or the core's)
// is an outcome, not a failure: best-effort saves and loads.
#pragma once
#include <pybind11/pybind11.h>

#include "core/errors.h"

namespace core::py {

// Runs f; false when it ended in an OSError, host or core, or in a host
// error of type `also` (when given). Any other error passes on.
template <class F>
bool unless_os_error(F&& f, PyObject* also = nullptr) {
  try {
    f();
    return true;
  } catch (const core::OSError&) {
    return false;
  } catch (pybind11::error_already_set& e) {
    if (e.matches(PyExc_OSError) || (also && e.matches(also))) return false;
    throw;
  }
}

}  // namespace core::py
