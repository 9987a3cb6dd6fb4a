/*
 * Reduces a usage record to one number per counter, whichever of the alternative field names the
 * record filled.
 */
#include "colloquy/session/usage.h"

#include <initializer_list>

namespace colloquy::session {

namespace {

// Sources are alternatives, not parts to add: 0 and 120 give 120, while 100 and 120 give 100.
std::int64_t first_nonzero(std::initializer_list<std::int64_t> sources) {
  for (std::int64_t v : sources)
    if (v != 0) return v;
  return 0;
}

}  // namespace

UsageDelta usage_delta(const UsageRecord& u) {
  return {
      first_nonzero({u.input_tokens, u.prompt_tokens}),
      first_nonzero({u.output_tokens, u.completion_tokens}),
      first_nonzero({u.cache_read_input_tokens, u.prompt_cache_hit_tokens, u.prompt_cached_tokens}),
      first_nonzero({u.cache_creation_input_tokens, u.prompt_cache_write_tokens}),
      u.has_completion_details ? first_nonzero({u.reasoning_tokens, u.thinking_tokens}) : 0,
  };
}

}  // namespace colloquy::session
