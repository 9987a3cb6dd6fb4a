/*
 * Builds the Markdown shown for a write or a shell run. Both bubbles follow the same path:
 * assemble the text, cap it, then fence it. shell_outcome first reduces a raw shell result to the
 * fields shell_bubble needs.
 */
#include "colloquy/tools/narration.h"

#include <algorithm>

#include "core/text.h"
#include "editor/editor.h"

namespace colloquy::tools {

namespace {

constexpr std::size_t kBubbleMax = 6000;

std::size_t longest_backtick_run(std::string_view s) {
  std::size_t best = 0, run = 0;
  for (char c : s) {
    run = c == '`' ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// The first 6000 code points and the marker when the text is longer.
std::string capped(std::string_view text, std::string_view marker) {
  // The limit counts code points, not bytes, and the marker is added on top of it.
  if (core::text::cp_len(text) <= kBubbleMax) return std::string(text);
  return core::text::cap_cut(text, kBubbleMax) + std::string(marker);
}

}  // namespace

std::string fence(std::string_view info, std::string_view inner) {
  // Text without backticks gets three; a run of three inside gets a fence of four.
  const std::string ticks(std::max<std::size_t>(3, longest_backtick_run(inner) + 1), '`');
  std::string out = ticks;
  out.append(info).append("\n").append(inner).append("\n").append(ticks);
  return out;
}

std::optional<std::string> write_diff_bubble(std::string_view path, const std::optional<std::string>& before,
                                             const std::optional<std::string>& after) {
  const std::string body = editor::unified_diff(before.value_or(""), after.value_or(""), path);
  if (core::text::strip(body).empty()) return std::nullopt;
  // Capping comes before fencing, so the cut can never remove the closing fence.
  return fence("diff", capped(body, "\n@@ ...diff truncated... @@"));
}

std::optional<std::string> shell_bubble(std::string_view command, const ShellOutcome& result) {
  if (result.refused || result.error) return std::nullopt;
  // Only the end is trimmed, which keeps the first line's indentation.
  std::string out(core::text::rstrip(result.stdout_text + result.stderr_text));
  // Stripping both ends drops the leading newline when a timed-out run printed nothing, leaving
  // the marker alone.
  if (result.timed_out) out = std::string(core::text::strip(out + "\n[timed out after " + result.timeout_s + "s]"));
  std::string block = "$ ";
  block.append(command).append(out.empty() ? "\n(no output)" : "\n" + out);
  return fence("console", capped(block, "\n...[output truncated]"));
}

const std::vector<std::string_view>& shell_outcome_keys() {
  static const std::vector<std::string_view> keys{"refused", "error", "timed_out", "stdout", "stderr", "timeout_s"};
  return keys;
}

ShellOutcome shell_outcome(const ToolArgs& result) {
  const auto shown = [&](std::string_view key) {
    const ArgValue& v = result.get(key);
    return v.given ? v.text : std::string();
  };
  ShellOutcome outcome;
  outcome.refused = result.get("refused").given;
  outcome.error = result.get("error").given;
  outcome.timed_out = result.get("timed_out").given;
  outcome.stdout_text = shown("stdout");
  outcome.stderr_text = shown("stderr");
  const ArgValue& limit = result.get("timeout_s");
  // An absent or null limit reads "None" in the timeout line.
  outcome.timeout_s = limit.present && !limit.none ? limit.text : "None";
  return outcome;
}

}  // namespace colloquy::tools
