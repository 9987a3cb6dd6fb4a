// The Anthropic tool loop's texts and the split of the system prompt into
// its cached static part and the per-repository tail.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::session {

// The user message after a tool-free response cut off at the output limit.
inline constexpr std::string_view CONTINUE_TEXT =
    "(your response hit the output limit before any tool call completed -- continue: keep the preamble short, and "
    "if you were writing a large file, split it into smaller edit_lines/create_file calls across turns instead of "
    "one big one)";

inline constexpr std::string_view ANTHROPIC_THINKING_TYPE = "adaptive";
// The request's thinking setting: {"type": ANTHROPIC_THINKING_TYPE}.
core::Json anthropic_thinking();

// The system prompt's blocks: `marked` carries the cache marker; `tail`, when
// present, follows it unmarked.
struct SystemBlocks {
  std::string marked;
  std::optional<std::string> tail;
};

// Two blocks when `system_static` is a non-empty proper prefix of the prompt,
// else the whole prompt in one marked block.
SystemBlocks system_blocks(std::string_view system_static, std::string_view system_prompt);

// The texts of a response's text blocks joined by line feeds.
std::string joined_text(const std::vector<std::string>& texts);

}  // namespace colloquy::session
