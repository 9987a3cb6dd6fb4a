#include "terrain2/bindings.h"

namespace terrain2 {

void bind_calls(pybind11::module_& /*m*/) {}

}  // namespace terrain2
