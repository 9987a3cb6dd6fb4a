// Items for anonymous function expressions bound to a name (const f =
// function () {}, obj.h = ..., setTimeout(function () {}) ...), which the
// language pack does not report. Expressions that already have an item are
// left alone; unbound ones get none.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// One "Function" item per bound expression, in pre-order document order,
// each at the top level with its bare name as qualified name. An expression
// whose start byte is in `taken` makes no item (its subtree is still
// examined).
core::Json synthesize_function_expressions(TSNode root, std::string_view src, std::string_view language,
                                           const std::unordered_set<std::int64_t>& taken);

}  // namespace terrain2::structure
