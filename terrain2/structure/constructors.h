// Java and C# constructors, which the pack's definition items leave out,
// filed as Method items under the innermost item containing them.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// Appends one item per constructor whose start byte is not in `taken` to
// its container's children and adds that start byte to `taken`. A
// constructor that no item contains is left out. No-op for a language
// without a constructor node type.
void attach_constructors(TSNode root, std::string_view src, std::string_view language, core::Json& tree,
                         std::unordered_set<std::int64_t>& taken);

}  // namespace terrain2::structure
