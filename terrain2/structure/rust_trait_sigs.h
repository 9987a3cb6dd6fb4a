// Required methods of Rust traits (signatures without a body), which the
// pack does not report, filed as Method items under their trait.
#pragma once
#include <string_view>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// Appends one item per function signature whose innermost container is a
// Trait item that has no child of that name yet.
void attach_rust_trait_sigs(TSNode root, std::string_view src, core::Json& tree);

}  // namespace terrain2::structure
