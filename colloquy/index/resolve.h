// Name resolution: the text the model holds for a symbol to the node ids it
// names, and the single-symbol resolver every query starts from.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The node ids the text names, in resolution order; empty when none.
std::vector<std::string> resolve(const CodeIndex& index, const std::string& name_or_id);

// null when nothing matches, the BriefRow of a single match, otherwise
// {"ambiguous": the BriefRows of the first 20 matches}.
Json resolve_one(const CodeIndex& index, const std::string& name_or_id);

// The innermost symbol at a "path:line" locator, or nothing.
std::optional<std::string> resolve_line_locator(const CodeIndex& index, const std::string& text);

// {"error": "no symbol matching " + the quoted name}.
Json no_symbol_matching(const std::string& name);

// True when a resolve_one result is one BriefRow (not null, not ambiguous).
bool is_single(const Json& resolved);

}  // namespace colloquy::index
