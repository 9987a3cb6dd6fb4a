#include "colloquy/session/summary.h"

#include <algorithm>
#include <unordered_map>

#include "core/text.h"

namespace colloquy::session {

namespace {

namespace t = core::text;

constexpr std::string_view kMiddleOmitted =
    "\n\n...[middle of the transcript omitted -- too long for one summary request]...\n\n";

// The first n characters of text, then " ...[<rest> more chars]" when it is longer.
std::string cut_with_count(std::string_view text, std::size_t n) {
  const std::size_t length = t::cp_len(text);
  if (length <= n) return std::string(text);
  std::string out(text.substr(0, t::cp_offset(text, n)));
  out += " ...[" + std::to_string(length - n) + " more chars]";
  return out;
}

}  // namespace

std::string clip_result(std::string_view text) { return cut_with_count(text, SUMMARY_RESULT_CHARS); }

std::string user_line(std::string_view text) {
  if (t::starts_with(text, kSummaryNoteHead) || t::starts_with(text, kDropNoteHead))
    return "PREVIOUS SUMMARY (covers even earlier work):\n" + std::string(text);
  return "USER: " + std::string(text);
}

std::string render_for_summary(const std::vector<RenderItem>& items) {
  std::unordered_map<std::string, std::string> names;
  std::vector<std::string> entries;
  for (const RenderItem& item : items) {
    switch (item.kind) {
      case RenderItem::Kind::agent_text: {
        const std::string_view stripped = t::strip(item.text);
        if (!stripped.empty()) entries.push_back("ORVANE: " + std::string(stripped));
        break;
      }
      case RenderItem::Kind::tool_call:
        names[item.id_key] = item.name;
        entries.push_back("TOOL CALL " + item.name + "(" + item.text + ")");
        break;
      case RenderItem::Kind::tool_result: {
        const auto found = names.find(item.id_key);
        entries.push_back("TOOL RESULT " + (found == names.end() ? std::string() : found->second) + ": " +
                          clip_result(item.text));
        break;
      }
      case RenderItem::Kind::user_text:
        entries.push_back(user_line(item.text));
        break;
    }
  }
  std::string joined = t::join(entries, "\n\n");
  const std::size_t length = t::cp_len(joined);
  if (length <= SUMMARY_INPUT_MAX_CHARS) return joined;
  const std::size_t first = SUMMARY_INPUT_MAX_CHARS / 3;
  const std::size_t last = SUMMARY_INPUT_MAX_CHARS - first;
  std::string out(joined.substr(0, t::cp_offset(joined, first)));
  out += kMiddleOmitted;
  out += joined.substr(t::cp_offset(joined, length - last));
  return out;
}

std::string user_messages_block(const std::vector<std::string>& log, std::int64_t run_start, std::int64_t log_mark) {
  const std::int64_t start = std::max<std::int64_t>(0, std::min(run_start, log_mark));
  if (start >= static_cast<std::int64_t>(log.size())) return "";
  std::vector<std::string> lines;
  std::size_t total = 0;
  std::int64_t omitted = 0;
  for (std::int64_t i = static_cast<std::int64_t>(log.size()) - 1; i >= start; --i) {
    const std::string text = cut_with_count(log[static_cast<std::size_t>(i)], kUserLineMaxChars);
    const std::size_t length = t::cp_len(text);
    if (!lines.empty() && total + length > USER_LOG_MAX_CHARS) {
      omitted = i + 1 - start;
      break;
    }
    lines.push_back(std::to_string(i + 1) + ". " + text);
    total += length;
  }
  std::reverse(lines.begin(), lines.end());
  std::string out = "\n\nUSER MESSAGES, verbatim";
  if (omitted > 0) out += " (" + std::to_string(omitted) + " earliest omitted for length)";
  out += " -- the current task and everything since the last compaction (earlier ones are folded into the summary):\n";
  out += t::join(lines, "\n");
  return out;
}

}  // namespace colloquy::session
