// The structure tree of a C++ file, read off the syntax tree alone: the
// language pack's items are flat and misnamed for this grammar. Namespaces
// are transparent (their members are hoisted and their names never enter a
// qualified name), out-of-line members stay where they are as "C::m", and
// preprocessor branches and error regions are walked through.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/declarations/ancestors.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// The file's top-level items: cpp_walk over the root, no prefix, not in a class.
core::Json build_cpp_structure(TSNode root, std::string_view src, std::string_view language);

// The items among the named children of `node` (empty for a null node).
// `prefix` is the enclosing record's qualified name, `in_class` whether the
// children are members of a class, struct or union body.
core::Json cpp_walk(TSNode node, std::string_view src, std::string_view language, const std::string& prefix,
                    bool in_class);

// One item made from `node`; `body` (or a null node) holds its children.
// `place` (when not null) is where the walk found `node`.
core::Json cpp_make_item(TSNode node, std::string_view src, std::string_view language, const std::string& kind,
                         const std::string& name, const std::string& prefix, TSNode body, bool body_in_class,
                         const dc::decl::Place* place = nullptr);

// The declared name of a function definition or member declaration: the
// first name node along its declarator chain (at most 16 steps), whole.
std::optional<std::string> cpp_def_name(TSNode node, std::string_view src);

}  // namespace terrain2::structure
