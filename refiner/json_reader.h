// A JSON reader for whole map documents, with the host's reading rules: a
// repeated key keeps its first place and takes the last value; nesting past
// `max_depth` raises RecursionError.
//
// ordered_json's own parser is slow on large documents: every key insertion
// searches the object's keys linearly, and a growing object copies its
// values deeply (its const-keyed pairs cannot be moved). Here each object's
// entries gather in a plain vector with a hash index and move into the
// object, sized once, when it closes.
#pragma once
#include <string_view>

#include "core/json.h"

namespace refiner {

// Syntax errors raise ValueError.
core::Json read_json(std::string_view text, int max_depth);

}  // namespace refiner
