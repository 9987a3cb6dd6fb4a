// The profile card: what a symbol is, what it does, what a change to it
// affects, and (from the backward data flow) what feeds its parameters.
#pragma once
#include <string>

#include "colloquy/index/code_index.h"
#include "colloquy/index/flow_forward.h"

namespace colloquy::index {

inline constexpr const char* PROFILE_MORE =
    "skim_source for the line-by-line body; backflow for full value origins; read_source for exact text";

// The answer of `profile`: the no-match or ambiguity answer of the resolver,
// or the card, whose `more` is the given text. `fed_by` is the `feeds` map
// of the backward data flow, asked only for a node with parameters.
// A binding id gives the binding's profile (its origins and uses read
// through `sources`).
Json profile(const CodeIndex& index, FlowSources& sources, const std::string& name_or_id, const std::string& more);

}  // namespace colloquy::index
