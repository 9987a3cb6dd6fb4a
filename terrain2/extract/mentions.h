// Name mentions of one parsed file: names and attribute chains used as
// values without being called, minus the ones an enclosing scope binds.
// Python follows its own scoping rules; every other language is driven by
// its MENTION_CONFIG row.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "languages/languages.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

struct NameSetHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// A scope's bound names.
using NameSet = std::unordered_set<std::string, NameSetHash, std::equal_to<>>;

// The MentionRecords of the subtree of `root`: the Python walk for "python",
// the table-driven walk for a language with a MENTION_CONFIG row, else [].
core::Json find_mentions(std::string_view src, TSNode root, std::string_view language);

// The names a Python function (or the module node) binds in its own scope,
// less those it declares global or nonlocal.
NameSet bound_names_of_function(std::string_view src, TSNode fn_node);

// A node's text as mentions take it: UTF-8 with U+FFFD, nothing trimmed.
std::string mtext(std::string_view src, TSNode n);

// The table-driven walk with an explicit row.
core::Json find_mentions_generic(std::string_view src, TSNode root, const languages::MentionRow& cfg,
                                 std::string_view language);

// The names a scope node (a function of the row, or the file's root) binds.
NameSet bound_names_generic(std::string_view src, TSNode fn_node, const languages::MentionRow& cfg);

// A row given as plain values (the Python form of a MENTION_CONFIG row).
// A missing required key raises KeyError; a value of the wrong shape raises
// TypeError; a bad strip pattern raises ValueError.
languages::MentionRow mention_row_from_json(const core::Json& row);

}  // namespace terrain2::extract
