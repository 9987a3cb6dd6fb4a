// Grammar access of the language pack: the tree-sitter grammar for each
// language name, and parsing with it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/tree.h"

namespace langpack {

// The 13 grammar names, in a fixed order.
const std::vector<std::string>& grammar_names();
// nullptr for an unknown name.
const TSLanguage* grammar(std::string_view name);
// Parses bytes with the named grammar; an unknown name raises ValueError.
core::ts::TreePtr parse(std::string_view name, std::string source);

}  // namespace langpack
