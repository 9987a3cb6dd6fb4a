// The structural helpers the listings share: the scopes a file or symbol
// query covers, and the line key and unresolved test of a call row.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// Whether the id names a file's module node (ends with "::<module>").
bool is_module_id(std::string_view id);
// The text before the first "::" (the whole id when it holds none).
std::string file_of_id(std::string_view id);

// The scope ids a query about `sid` covers: for a module id every scope of
// the file in `external_calls`, sorted; for an id without entries of its own
// its function children, when it has any; else the id alone.
std::vector<std::string> scope_ids_for(const CodeIndex& index, const std::string& sid);

// A row's "line", 0 when absent, null or not an integer.
std::int64_t line_key(const Json& row);
// Whether a row's "kind" is "unresolved".
bool is_unresolved_row(const Json& row);

}  // namespace colloquy::index
