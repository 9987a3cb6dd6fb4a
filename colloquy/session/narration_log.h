// The live view's texts: the transcript line of a tool call and the plan
// nudge with its switches.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace colloquy::session {

inline constexpr bool LIVE_TRANSCRIPT = true;
inline constexpr bool PLAN_NUDGE_ENABLED = false;
inline constexpr std::array<std::string_view, 2> PLAN_NUDGE_TOOLS{"create_file", "edit_lines"};
// PLAN_NUDGE_TOOLS as a set.
core::Json plan_nudge_tool_set();
inline constexpr std::string_view PLAN_NUDGE =
    "(system) Heads up before you continue: you've started changing code and there's no plan on record yet. If "
    "more steps are coming -- another file, another symbol, a verification pass -- please lay them out with "
    "update_plan now and mention it to the user, then work through the list. The user is watching that checklist "
    "to follow where you're headed, so it genuinely helps them. (A true one-shot needs no plan.)";

// The tool-input keys whose value hints at what a call is about, in order.
inline constexpr std::array<std::string_view, 5> TRANSCRIPT_HINT_KEYS{"name_or_id", "query", "path",
                                                                      "from_name_or_id", "names"};

// ">> NAME" and, when the arguments give one, a blank and the hint; "" for a
// plan update. `name` "" stands for a missing name; `arguments` is the
// argument text, nullopt when the call's arguments are not text.
std::string transcript_tool_line(std::string_view name, const std::optional<std::string>& arguments);

}  // namespace colloquy::session
