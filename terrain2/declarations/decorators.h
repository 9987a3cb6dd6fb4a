// Markers written on a definition, each as its own source text: Python
// decorators, JS/TS decorators, C# attribute lists, Java annotations and the
// Rust attribute items above an item.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "terrain2/declarations/ancestors.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

// In source order, each stripped and cut to DECORATOR_MAX_CHARS; nullopt
// when there are none. `ancestors` is the caller's walk path from the root
// down to the node's parent (empty: the parent is looked up).
std::optional<std::vector<std::string>> extract_decorators(TSNode node, std::string_view src,
                                                           std::span<const TSNode> ancestors = {});

// The same, for a walk: `place` (when not null) gives the node's parent and
// earlier named siblings; `rust_attributes` false skips the Rust attribute
// items (no other grammar has them).
std::optional<std::vector<std::string>> extract_decorators(TSNode node, std::string_view src,
                                                           std::span<const TSNode> ancestors, const decl::Place* place,
                                                           bool rust_attributes);

}  // namespace terrain2::declarations
