// Who calls a symbol, one hop up: the proven callers, the possible callers
// through dynamic dispatch, and the overrides its own callers may reach.
#pragma once
#include <string>
#include <string_view>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The short form of an id: the text after its last "::", the whole id when
// it holds none (unique-id tags kept).
std::string_view short_id(std::string_view id);

// The answer of `get_callers`: the no-match or ambiguity answer of the
// resolver, or the callers record. A proven or possible caller that is not
// a node raises KeyError, as its row does.
Json get_callers(const CodeIndex& index, const std::string& name_or_id);

}  // namespace colloquy::index
