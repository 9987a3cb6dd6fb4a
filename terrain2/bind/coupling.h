// Binding helper: the host form of a coupling meta, shared by the bindings
// that hand metas to Python.
#pragma once
#include <pybind11/pybind11.h>

#include "terrain2/assemble/coupling.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind {

// A new dict {"def_names": set, "member_names": set, "referenced": set,
// "language": str}, in that key order.
pybind11::dict coupling_meta_to_python(const as::CouplingMeta& meta);

}  // namespace terrain2::bind
