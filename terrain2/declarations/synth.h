// Structure items for the type definitions the language pack leaves out: C
// structs, enums, unions and typedefs, C and C++ macros, Go type
// specifications, Java and C# records, TypeScript/TSX and Rust type aliases.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

// One pre-order pass over the file's tree from `root`; a flat list (a Json
// array) of new items, outer definitions before the ones inside them. A
// definition whose start byte is in `taken_start_bytes` (the items the
// structure tree already holds) makes no item, but what is nested in it is
// still found. Each item: name, qualified_name, type, start_line, end_line,
// start_byte, end_byte, children (empty), then, when found, fields, extends
// (Go only) and docstring.
core::Json synthesize_type_structures(TSNode root, std::string_view src, std::string_view language,
                                      const std::unordered_set<std::int64_t>& taken_start_bytes);

}  // namespace terrain2::declarations
