// The facts of a recorded run as the statements the model reads, and the
// plain text form in which recorded values are shown.
#pragma once
#include <string>

#include "core/json.h"

namespace colloquy::dispatch {

inline constexpr std::size_t RUN_RAISED_MAX_CHARS = 4000;
inline constexpr std::size_t FACT_EXAMPLES_MAX = 2;

// A recorded value as the host prints it: a string as itself, null as None,
// booleans as True and False, numbers in decimal, anything else its repr.
std::string plain_text(const core::Json& v);

// The ExecutionFacts of a recorded execution: with_current_code (resolved and
// runtime_only statements), run_raised and note, tracer_note. `about` is null
// or a list of search words. A call or candidate edge without a required key
// raises KeyError; an entry that is not a map, TypeError.
core::Json execution_facts(const core::Json& artifact, const core::Json& about);

}  // namespace colloquy::dispatch
