// The declarations layer names the layers under it by short aliases, so that a use
// says which layer it comes from.
#pragma once

namespace terrain2::extract {}
namespace terrain2::declarations {
namespace ex = terrain2::extract;
}  // namespace terrain2::declarations
