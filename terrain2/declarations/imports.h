// Import-like constructs that the language pack's import list misses. Each
// finder walks one file's tree and returns ImportRecord objects
// {"source", "is_wildcard"}, in document order; a language the finder does
// not serve gives an empty list without a walk.
#pragma once
#include <string_view>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

// CommonJS require calls bound by a declarator or standing as a statement.
core::Json find_require_imports(TSNode root, std::string_view src, std::string_view language);
// Export statements with a from clause (re-exports).
core::Json find_reexport_imports(TSNode root, std::string_view src, std::string_view language);
// Calls that import by their called name (Ruby require, require_relative).
core::Json find_call_based_imports(TSNode root, std::string_view src, std::string_view language);
// Statements that import by node type (C# using, C/C++ include, Rust mod).
core::Json find_statement_imports(TSNode root, std::string_view src, std::string_view language);

}  // namespace terrain2::declarations
