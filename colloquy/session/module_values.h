// The session's module constants as named values, in the order the module
// defines them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace colloquy::session {

using NamedValues = std::vector<std::pair<std::string_view, core::Json>>;

NamedValues compaction_values();  // COMPACT_*, SUMMARY_*, USER_LOG_MAX_CHARS, _STUB_MARK, COMPACTION_PROMPT
NamedValues resume_values();      // RESUME_*
NamedValues loop_values();        // ANTHROPIC_THINKING, LIVE_TRANSCRIPT, PLAN_NUDGE*
NamedValues prompt_values();      // the template's blocks and the screens' texts
// The capability addenda for the system this runs on; `posix_shell` is the
// module's POSIX_SHELL.
NamedValues addenda_values(const std::optional<std::string>& posix_shell);

}  // namespace colloquy::session
