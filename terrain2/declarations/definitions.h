// Definition metadata read off one syntax node: the definition behind a
// decorator wrapper, names (given, recovered from a declarator chain, or
// inferred from where an anonymous function is bound), parameters, signature,
// return type, storage class and parameter defaults.
//
// Every function only reads the tree; "not found" is nullopt / a null node /
// a null Json, never an error (a RecursionError only for a crafted, absurdly
// deep subtree).
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

// The definition inside a Python decorated definition, else the node itself.
TSNode unwrap_definition(TSNode node);

// The definition's "name" field text, else the identifier at the end of its
// declarator chain (C and C++ declarators).
std::optional<std::string> recover_name(TSNode node, std::string_view src);

// The text of the first identifier-like leaf of a parameter-like node: its
// "name" field when that is such a leaf, a C parameter's declarator, else
// depth first over all children.
std::optional<std::string> first_identifier_in(TSNode node, std::string_view src);

// The name an anonymous function takes from the place it is bound to.
// `ancestors` is the caller's walk path from the root down to the node's
// parent; left empty, the parents are looked up in the tree.
std::optional<std::string> infer_binding_name(TSNode node, std::string_view src,
                                              std::span<const TSNode> ancestors = {});

// The parameter-list node of a definition: its "parameters" field, else the
// first one along its declarator chain (at most 16 declarators deep).
TSNode find_params_node(TSNode node);

// The parameters' names in order; nullopt when no parameter list was found.
std::optional<std::vector<std::string>> extract_parameter_names(TSNode node, std::string_view src);

// The parameter list as written, white space collapsed, more than 240
// characters cut to 240 plus "...".
std::optional<std::string> extract_signature(TSNode node, std::string_view src);

// The declared return type as written ("return_type", "result", then "type").
std::optional<std::string> extract_return_type(TSNode node, std::string_view src);

// True when the definition carries the storage class "static" directly.
bool has_static_storage(TSNode node, std::string_view src);

// Parameter name -> default text (collapsed, capped at ARG_MAX_CHARS) in
// parameter order; a null Json when the language has no defaults or the
// definition declares none.
core::Json extract_parameter_defaults(TSNode node, std::string_view src, std::string_view language);

}  // namespace terrain2::declarations
