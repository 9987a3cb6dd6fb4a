// The bind layer names the layers under it by short aliases, so that a use
// says which layer it comes from.
#pragma once

namespace terrain2::extract {}
namespace terrain2::declarations {}
namespace terrain2::structure {}
namespace terrain2::filepass {}
namespace terrain2::resolve {}
namespace terrain2::assemble {}
namespace terrain2::bind {
namespace ex = terrain2::extract;
namespace dc = terrain2::declarations;
namespace st = terrain2::structure;
namespace fp = terrain2::filepass;
namespace rs = terrain2::resolve;
namespace as = terrain2::assemble;
}  // namespace terrain2::bind
