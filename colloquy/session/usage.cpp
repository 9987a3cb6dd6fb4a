#include "colloquy/session/usage.h"

#include <initializer_list>

namespace colloquy::session {

namespace {

std::int64_t first_nonzero(std::initializer_list<std::int64_t> sources) {
  for (std::int64_t v : sources)
    if (v != 0) return v;
  return 0;
}

std::int64_t count(const core::Json& record, const char* key) {
  if (!record.is_object()) return 0;
  auto it = record.find(key);
  return it != record.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

const core::Json& part(const core::Json& record, const char* key) {
  static const core::Json none;
  auto it = record.is_object() ? record.find(key) : record.end();
  return record.is_object() && it != record.end() ? *it : none;
}

}  // namespace

UsageRecord usage_record(const core::Json& u) {
  UsageRecord r;
  r.input_tokens = count(u, "input_tokens");
  r.prompt_tokens = count(u, "prompt_tokens");
  r.output_tokens = count(u, "output_tokens");
  r.completion_tokens = count(u, "completion_tokens");
  r.cache_read_input_tokens = count(u, "cache_read_input_tokens");
  r.prompt_cache_hit_tokens = count(u, "prompt_cache_hit_tokens");
  r.cache_creation_input_tokens = count(u, "cache_creation_input_tokens");
  const core::Json& prompt = part(u, "prompt_tokens_details");
  r.prompt_cached_tokens = count(prompt, "cached_tokens");
  r.prompt_cache_write_tokens = count(prompt, "cache_write_tokens");
  const core::Json* details = &part(u, "completion_tokens_details");
  if (details->is_null()) details = &part(u, "output_tokens_details");
  r.has_completion_details = !details->is_null();
  r.reasoning_tokens = count(*details, "reasoning_tokens");
  r.thinking_tokens = count(*details, "thinking_tokens");
  return r;
}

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
