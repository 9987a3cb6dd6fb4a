// Passes of the file pass that are not built yet: the C++ structure
// builder, bound function expressions, constructors, Go receiver methods,
// Rust trait signatures, Ruby accessor methods and the per-scope facts.
// Each stands here with the interface the file pass calls it through and
// does nothing; building one means replacing its body (or its declaration
// by the real one) without touching the order of the calls in filepass.cpp.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"

namespace terrain2::pending {

using TakenSet = std::unordered_set<std::int64_t>;

}  // namespace terrain2::pending
#include "terrain2/structure/cpp_builder.h"
namespace terrain2::pending {
// C++ files: the tree from the syntax tree alone (no items yet).
inline core::Json build_cpp_structure(TSNode root, std::string_view src, std::string_view language) {
  return terrain2::build_cpp_structure(root, src, language);
}

}  // namespace terrain2::pending
#include "terrain2/structure/function_exprs.h"
namespace terrain2::pending {
// Items of anonymous functions bound to a name, for the top level.
inline core::Json synthesize_function_expressions(TSNode root, std::string_view src, std::string_view language,
                                                  const TakenSet& taken) {
  return terrain2::synthesize_function_expressions(root, src, language, taken);
}

// Java and C# constructors filed under their type; adds their start bytes to `taken`.
void attach_constructors(TSNode root, std::string_view src, std::string_view language, core::Json& tree,
                         TakenSet& taken);  // structure/constructors.cpp

}  // namespace terrain2::pending
#include "terrain2/structure/receiver_methods.h"
namespace terrain2::pending {
// Go methods moved under their receiver type.
inline void attach_receiver_methods(TSNode root, std::string_view src, std::string_view language,
                                    core::Json& tree) {
  terrain2::attach_receiver_methods(root, src, language, tree);
}

// Rust trait method signatures filed under their trait.
void attach_rust_trait_sigs(TSNode root, std::string_view src, core::Json& tree);  // structure/rust_trait_sigs.cpp

// Ruby attr_* accessor methods filed under their class or module.
void attach_ruby_accessors(TSNode root, std::string_view src, core::Json& tree);  // structure/ruby_accessors.cpp

// The facts of a file attributed to the scopes of its tagged tree.
struct ScopeFacts {
  core::Json calls = core::Json::array();       // CallRecords, stored form
  core::Json mentions = core::Json::array();    // mentions with their scope
  core::Json scope_defs = core::Json::object();  // scope key -> name -> [DefEntry]
  core::Json scope_flow = core::Json::object();  // scope key -> [FlowLine]
};

// `flat` is the tagged tree's flat list, `line_indents[n - 1]` the indent of
// line n; Python CSS rules are appended to `tree`.
ScopeFacts per_scope_facts(TSNode root, std::string_view src, std::string_view language, core::Json& tree,
                           const std::vector<core::Json*>& flat, const std::vector<std::int64_t>& line_indents,
                           std::string_view text);  // filepass/scope_facts.cpp

}  // namespace terrain2::pending
