// A JSON document made host objects while it is taken apart: each section,
// record and table entry freed on a reclaimer once its host form exists.
#pragma once
#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/reclaim.h"

namespace core::py {

// The document (an object) as a host dict; `doc` is null afterwards. Packed
// rows become host objects a row at a time; equal texts become one str
// across the whole document; the collector rests meanwhile.
pybind11::object consume_to_python(core::Json& doc, core::Reclaimer& reclaimer);

}  // namespace core::py
