// The live narration's bubbles for writes and shell runs: one fenced block of
// Markdown each, the text the session's narration callback renders.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/tools/tool_args.h"

namespace colloquy::tools {

// A fenced block: the fence is three backticks, or one more than the longest
// run of backticks in `inner`, so the inner text can never close it early.
std::string fence(std::string_view info, std::string_view inner);

// The "diff" bubble of one write (the unified diff of the two texts under
// a/<name> and b/<name>, cut at 6000 code points), or nothing when no line
// changed. A missing text counts as empty.
std::optional<std::string> write_diff_bubble(std::string_view path, const std::optional<std::string>& before,
                                             const std::optional<std::string>& after);

// What the shell bubble reads of a shell result.
struct ShellOutcome {
  bool refused = false;    // `refused` set
  bool error = false;      // `error` set
  bool timed_out = false;  // `timed_out` set
  std::string stdout_text, stderr_text;  // "" when not set
  std::string timeout_s;                 // the limit in decimal
};

// The fields of a shell result the bubble reads, and the outcome they give.
const std::vector<std::string_view>& shell_outcome_keys();
ShellOutcome shell_outcome(const ToolArgs& result);

// The "console" bubble of one shell run ("$ " + command, then its output or
// "(no output)", cut at 6000 code points), or nothing for a refused or
// failed run.
std::optional<std::string> shell_bubble(std::string_view command, const ShellOutcome& result);

}  // namespace colloquy::tools
