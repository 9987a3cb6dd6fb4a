// Repair of a model-written search pattern: only the brackets that do not
// pair up are escaped, so the rest of the pattern keeps its meaning.
#pragma once
#include <string>
#include <string_view>

namespace colloquy::settings {

// pat with a backslash before each unpaired ")", each unclosed "(" and an
// unclosed "["; escaped characters and the content of a class are skipped.
std::string repair_unbalanced(std::string_view pat);

}  // namespace colloquy::settings
