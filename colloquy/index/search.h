// Symbol search: a half-remembered name to the rows of the symbols and
// bindings it may mean, exact names before substrings.
#pragma once
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// At most 30 rows (BriefRows and BindingRows) for one text.
Json search_one(const CodeIndex& index, const std::string& q);

// One list per distinct text, keyed in the order of first occurrence.
Json search_symbols(const CodeIndex& index, const std::vector<std::string>& queries);

}  // namespace colloquy::index
