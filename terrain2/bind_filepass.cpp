#include "terrain2/bindings.h"

namespace terrain2 {

void bind_filepass(pybind11::module_& /*m*/) {}

}  // namespace terrain2
