// Root confinement (interim form until path resolution lands).
#pragma once
#include <string_view>

namespace editor {

// Whether `path` is `root` or lies below it, both made canonical (absolute,
// links resolved, missing components kept as written).
bool within_root(std::string_view root, std::string_view path);

}  // namespace editor
