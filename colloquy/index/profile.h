// The profile card: what a symbol is, what it does, what a change to it
// affects, and (from the backward data flow) what feeds its parameters.
#pragma once
#include <string>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

inline constexpr const char* PROFILE_MORE =
    "skim_source for the line-by-line body; backflow for full value origins; read_source for exact text";

// The answer of `profile`: the no-match or ambiguity answer of the resolver,
// or the card, whose `more` is the given text. `fed_by` is the `feeds` map
// of the backward data flow, asked only for a node with parameters.
Json profile(const CodeIndex& index, const std::string& name_or_id, const std::string& more);

}  // namespace colloquy::index
