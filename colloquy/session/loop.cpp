/*
 * Splits the system prompt for caching and supplies two small values of the Anthropic loop.
 */
#include "colloquy/session/loop.h"

#include "core/text.h"

namespace colloquy::session {

SystemBlocks system_blocks(std::string_view system_static, std::string_view system_prompt) {
  // The prompt must be strictly longer: static "AB" with prompt "ABC" gives "AB" and "C", while an
  // equal prompt stays one block without an empty tail.
  if (!system_static.empty() && system_prompt.size() > system_static.size() &&
      system_prompt.starts_with(system_static))
    return {std::string(system_static), std::string(system_prompt.substr(system_static.size()))};
  return {std::string(system_prompt), std::nullopt};
}

std::string joined_text(const std::vector<std::string>& texts) { return core::text::join(texts, "\n"); }

core::Json anthropic_thinking() { return {{"type", ANTHROPIC_THINKING_TYPE}}; }

}  // namespace colloquy::session
