#include "terrain2/bindings.h"

namespace terrain2 {

void bind_assignments(pybind11::module_& /*m*/) {}

}  // namespace terrain2
