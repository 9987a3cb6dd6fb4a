// Usage accounting: what one response's usage record adds to the session's
// counters, whichever wire format named its counts.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace colloquy::session {

// The counters of the session's usage tally, in their order.
inline constexpr std::array<std::string_view, 5> USAGE_KEYS{"input_tokens", "output_tokens", "cache_read_tokens",
                                                            "cache_write_tokens", "reasoning_tokens"};

// The sources of one usage record, each 0 where the record lacks it.
struct UsageRecord {
  std::int64_t input_tokens = 0, prompt_tokens = 0;
  std::int64_t output_tokens = 0, completion_tokens = 0;
  std::int64_t cache_read_input_tokens = 0, prompt_cache_hit_tokens = 0, prompt_cached_tokens = 0;
  std::int64_t cache_creation_input_tokens = 0, prompt_cache_write_tokens = 0;
  // The completion-details record (OpenAI-compatible only) and its counts.
  bool has_completion_details = false;
  std::int64_t reasoning_tokens = 0, thinking_tokens = 0;
};

// What each counter grows by, in USAGE_KEYS order; `output` also feeds the
// turn's output count.
using UsageDelta = std::array<std::int64_t, USAGE_KEYS.size()>;

// Each counter takes the first of its sources that is not zero.
UsageDelta usage_delta(const UsageRecord& u);

}  // namespace colloquy::session
