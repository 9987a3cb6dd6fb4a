// The chat session's prompt texts: the template with its slots, the reference
// blocks, the screen blocks, the capability addenda, and the two functions
// that assemble a prompt from them. Every text is fixed at load.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace colloquy::session {

// Product settings named in the template and the read-only addendum.
inline constexpr std::string_view MAKER_NAME = "Example Labs";
inline constexpr std::string_view MAKER_DOMAIN = "orvane.example";

extern const std::string CHAT_SYSTEM_PROMPT_TEMPLATE;
extern const std::string_view CHAT_TIERS;
extern const std::string_view CHAT_NAVIGATION;
extern const std::string_view CHAT_REFERENCE_TOPICS;
extern const std::string_view SELECTION_NOTE;

// One screen: its slot texts, "__SCREEN__" first.
struct UiBlock {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string>> slots;
};
const std::vector<UiBlock>& ui_blocks();  // "graph", then "snippets"
// The blocks as a map of screen -> slot -> text.
core::Json ui_block_map();

extern const std::string READONLY_PROMPT_ADDENDUM;
extern const std::string_view EDIT_PROMPT_ADDENDUM;
extern const std::string_view ESCALATE_PROMPT_ADDENDUM;
extern const std::string_view ON_FLY_SHELL_PROMPT_ADDENDUM;
extern const std::string_view UI_TOOLS_PROMPT_ADDENDUM;
extern const std::string_view PLANNER_PROMPT;
inline constexpr bool PLANNER_PROMPT_ENABLED = false;
extern const std::string_view MEMORY_PROMPT;
extern const std::string_view NO_MEMORY_NOTE;
extern const std::string_view PACE_PROMPT_ADDENDUM;

// The execution addendum's computed pieces.
std::string shell_name(const std::optional<std::string>& posix_shell, std::string_view system);
std::string os_name(std::string_view system, std::string_view release);
std::string_view shell_caveats(const std::optional<std::string>& posix_shell);
std::string exec_prompt_addendum(std::string_view os, std::string_view shell, std::string_view caveats);

// The template with its reference blocks and the screen's texts filled; the
// session slots stay. nullopt for an unknown screen (the binding raises).
std::optional<std::string> chat_system_prompt(const std::optional<std::string>& ui);

std::string fill_session_slots(std::string prompt, std::string_view engine_line, std::string_view capabilities,
                               std::string_view talking);

}  // namespace colloquy::session
