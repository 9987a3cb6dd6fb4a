// The extract layer's namespace sees the layers under it by name.
#pragma once

namespace terrain2::extract {
}  // namespace terrain2::extract
