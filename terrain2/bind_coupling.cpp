// Binding of the per-file coupling meta.
#include <pybind11/pybind11.h>

#include "terrain2/bindings.h"

namespace terrain2 {

void bind_coupling(pybind11::module_&) {}

}  // namespace terrain2
