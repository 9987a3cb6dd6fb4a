/*
 * Packs the session's constants into ordered lists of name and JSON value, one list per group. The
 * functions share no state and can be called in any order. Most entries are copied from constants,
 * while the addenda also depend on the running system, which is asked for on each call. The names
 * are string views, so they must stay literals or other storage that outlives the returned list.
 */
#include "colloquy/session/module_values.h"

#include <sys/utsname.h>

#include "colloquy/session/compaction.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/narration_log.h"
#include "colloquy/session/prompts.h"
#include "colloquy/session/resume.h"
#include "colloquy/session/summary.h"

namespace colloquy::session {

namespace {

core::Json text(std::string_view v) { return core::Json(std::string(v)); }
// Sizes become signed 64-bit integers, so the JSON value does not depend on the platform's size
// type.
core::Json count(std::size_t v) { return core::Json(static_cast<std::int64_t>(v)); }

}  // namespace

NamedValues compaction_values() {
  return {{"COMPACT_HIGH_TOKENS", COMPACT_HIGH_TOKENS},
          {"COMPACT_TAIL_ROUNDS", COMPACT_TAIL_ROUNDS},
          {"COMPACT_TAIL_MAX_TOKENS", COMPACT_TAIL_MAX_TOKENS},
          {"COMPACT_LOW_TOKENS", COMPACT_LOW_TOKENS},
          {"SUMMARY_RESULT_CHARS", count(SUMMARY_RESULT_CHARS)},
          {"SUMMARY_INPUT_MAX_CHARS", count(SUMMARY_INPUT_MAX_CHARS)},
          {"SUMMARY_MAX_TOKENS", SUMMARY_MAX_TOKENS},
          {"USER_LOG_MAX_CHARS", count(USER_LOG_MAX_CHARS)},
          {"_STUB_MARK", text(STUB_MARK)},
          {"COMPACTION_PROMPT", text(COMPACTION_PROMPT)}};
}

NamedValues resume_values() {
  return {{"RESUME_EXCHANGES", count(RESUME_EXCHANGES)},
          {"RESUME_TEXT_MAX_CHARS", count(RESUME_TEXT_MAX_CHARS)},
          {"RESUME_SUMMARY_MAX_CHARS", count(RESUME_SUMMARY_MAX_CHARS)}};
}

// Two entries are built by calls: the thinking setting is a JSON object and the nudge tools are a
// set, not a list.
NamedValues loop_values() {
  return {{"ANTHROPIC_THINKING", anthropic_thinking()},
          {"LIVE_TRANSCRIPT", LIVE_TRANSCRIPT},
          {"PLAN_NUDGE_ENABLED", PLAN_NUDGE_ENABLED},
          {"PLAN_NUDGE_TOOLS", plan_nudge_tool_set()},
          {"PLAN_NUDGE", text(PLAN_NUDGE)}};
}

NamedValues prompt_values() {
  return {{"CHAT_TIERS", text(CHAT_TIERS)},
          {"CHAT_NAVIGATION", text(CHAT_NAVIGATION)},
          {"CHAT_REFERENCE_TOPICS", text(CHAT_REFERENCE_TOPICS)},
          {"_CHAT_SYSTEM_PROMPT_TEMPLATE", text(CHAT_SYSTEM_PROMPT_TEMPLATE)},
          {"_SELECTION_NOTE", text(SELECTION_NOTE)},
          {"_UI_BLOCKS", ui_block_map()}};
}

NamedValues addenda_values(const std::optional<std::string>& posix_shell) {
  struct utsname u {};
  // uname returns 0 on success; after a failure both strings are empty, and the shell and system
  // names are worked out from those.
  const bool known = uname(&u) == 0;
  const std::string system = known ? u.sysname : "", release = known ? u.release : "";
  // The order matters: the shell name needs the system, and the execution addendum below needs the
  // system name, shell name and caveats together. The same three values are also listed on their
  // own, so the prompt text and the separate entries agree.
  const std::string shell = shell_name(posix_shell, system);
  const std::string os = os_name(system, release);
  const std::string_view caveats = shell_caveats(posix_shell);
  return {{"READONLY_PROMPT_ADDENDUM", text(READONLY_PROMPT_ADDENDUM)},
          {"EDIT_PROMPT_ADDENDUM", text(EDIT_PROMPT_ADDENDUM)},
          {"_SHELL_NAME", text(shell)},
          {"_OS_NAME", text(os)},
          {"_SHELL_CAVEATS", text(caveats)},
          {"ESCALATE_PROMPT_ADDENDUM", text(ESCALATE_PROMPT_ADDENDUM)},
          {"EXEC_PROMPT_ADDENDUM", exec_prompt_addendum(os, shell, caveats)},
          {"ON_FLY_SHELL_PROMPT_ADDENDUM", text(ON_FLY_SHELL_PROMPT_ADDENDUM)},
          {"UI_TOOLS_PROMPT_ADDENDUM", text(UI_TOOLS_PROMPT_ADDENDUM)},
          {"PLANNER_PROMPT", text(PLANNER_PROMPT)},
          {"PLANNER_PROMPT_ENABLED", PLANNER_PROMPT_ENABLED},
          {"MEMORY_PROMPT", text(MEMORY_PROMPT)},
          {"NO_MEMORY_NOTE", text(NO_MEMORY_NOTE)}};
}

}  // namespace colloquy::session
