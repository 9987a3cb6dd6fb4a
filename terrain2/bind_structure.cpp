#include "terrain2/bindings.h"

namespace terrain2 {

void bind_structure(pybind11::module_& /*m*/) {}

}  // namespace terrain2
