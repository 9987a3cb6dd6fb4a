// Binding of the incremental state and the incremental apply.
#include <pybind11/pybind11.h>

#include "terrain2/bindings.h"

namespace terrain2 {

void bind_incremental(pybind11::module_&) {}

}  // namespace terrain2
