// The resolve layer's namespace sees the layers under it by name.
#pragma once

namespace terrain2::extract {}
namespace terrain2::declarations {}
namespace terrain2::structure {}
namespace terrain2::filepass {}
namespace terrain2::resolve {
using namespace terrain2::extract;
using namespace terrain2::declarations;
using namespace terrain2::structure;
using namespace terrain2::filepass;
}  // namespace terrain2::resolve
