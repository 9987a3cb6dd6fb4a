// The kit's C API helpers under the names the map's section writer uses.
#pragma once
#include "core/py/capi.h"

namespace terrain2::bind::host_values {

using core::py::list_copy;
using core::py::new_list;
using core::py::steal;
inline void put(PyObject* d, PyObject* k, PyObject* v) { core::py::dict_set(d, k, v); }

}  // namespace terrain2::bind::host_values
