// The profile card: what a symbol is, what it does, what a change to it
// affects, and (from the backward data flow) what feeds its parameters.
#pragma once
#include <optional>
#include <string>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

inline constexpr const char* PROFILE_MORE =
    "skim_source for the line-by-line body; backflow for full value origins; read_source for exact text";

struct ProfileParts {
  // The card up to `affects`, or the resolver's no-match or ambiguity answer.
  Json card;
  // The node id whose `backflow` feeds go under `fed_by`: set only for a
  // card whose node records non-empty `parameters`.
  std::optional<std::string> feeds_of;
  bool is_card = false;
};

ProfileParts profile(const CodeIndex& index, const std::string& name_or_id);

}  // namespace colloquy::index
