// Type shapes of one class-like definition: the bases it extends or
// implements, the types a Go struct or interface embeds, and its data
// fields as short declaration texts.
//
// All of them only read the tree (raw TSNode plus the file's source bytes)
// and keep no state. "Nothing found" is nullopt for extract_bases and
// extract_fields, never an empty list; go_embedded_bases and
// split_top_level_commas give possibly empty lists.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

// The parts of a base list split at commas outside "<>", "()" and "[]",
// each trimmed, empty parts dropped.
std::vector<std::string> split_top_level_commas(std::string_view text);

// The bases of a class-like definition as written, in source order, read
// through the base-clause tables; nullopt when there is none (or the node is
// null). Go embedding is not read here.
std::optional<std::vector<std::string>> extract_bases(TSNode node, std::string_view src);

// The bare names of the types a Go struct type or interface type embeds, in
// member order; empty for a null owner or one without embeddings.
std::vector<std::string> go_embedded_bases(TSNode body_owner, std::string_view src);

// One member declaration as a field text: its first line, trimmed, without
// trailing ";" and ",", cut to FIELD_MAX_CHARS characters.
std::string field_text(TSNode n, std::string_view src);

// The field texts of a definition's body (at most FIELDS_MAX_COUNT members
// looked at); nullopt when it has no body or no non-empty field. `language`
// is accepted for the callers' sake and not consulted.
std::optional<std::vector<std::string>> extract_fields(TSNode node, std::string_view src,
                                                       std::string_view language = {});

}  // namespace terrain2::declarations
