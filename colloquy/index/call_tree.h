// The transitive call closure of one symbol, forward (what it calls) or
// reverse (what calls it), capped, optionally through the candidate tier.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The most ids one walk discovers besides the target.
inline constexpr std::size_t CALL_TREE_CAP = 250;

// The answer of `call_tree`: the no-match or ambiguity answer of the
// resolver, the direction error (checked after resolution; a direction that
// is not a text is nullopt), or the tree record.
Json call_tree(const CodeIndex& index, const std::string& name_or_id, const std::optional<std::string>& direction,
               bool include_candidates);

}  // namespace colloquy::index
