// The two texts a compaction hands the summarizer: the old part of the
// history rendered as plain interleaved text, and the user's own recent
// messages verbatim.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::session {

inline constexpr std::size_t SUMMARY_RESULT_CHARS = 3000;
inline constexpr std::size_t SUMMARY_INPUT_MAX_CHARS = 400000;
inline constexpr std::size_t USER_LOG_MAX_CHARS = 20000;
// Longest single message of the user block; not a module constant.
inline constexpr std::size_t kUserLineMaxChars = 8000;

inline constexpr std::string_view kSummaryNoteHead = "[CONVERSATION SUMMARY";
inline constexpr std::string_view kDropNoteHead = "[CONTEXT DROPPED";

// One entry source of the transcript, read from a history record by the
// binding. Ids are compared by their key text (the binding's stable form of
// the id value); `has_id` false is an id that was not there.
struct RenderItem {
  enum class Kind { agent_text, tool_call, tool_result, user_text };
  Kind kind = Kind::user_text;
  std::string text;    // agent or user text; the call's input or arguments text; the result's text
  std::string id_key;  // tool_call and tool_result
  std::string name;    // tool_call: the name as its text
};

// text cut to SUMMARY_RESULT_CHARS, with the count of what was cut.
std::string clip_result(std::string_view text);
// A user text's entry; an earlier compaction note is a previous summary.
std::string user_line(std::string_view text);
// The whole transcript: entries joined by blank lines, its middle cut past
// SUMMARY_INPUT_MAX_CHARS.
std::string render_for_summary(const std::vector<RenderItem>& items);
// The entries of history records read as JSON. Each record has "role" (a
// text or null); an assistant's "content" (a text or null), "blocks" (null,
// or its content list's blocks with "type", "text", "id", "name", "input")
// and "tool_calls" (entries with "id" and "function": null, or "name" and
// "arguments"); a tool message's "content" (its result's text) and
// "tool_call_id"; a user message's "content" (a text or null) and "parts"
// (its content's items, null for one that is no map, else "type", "content",
// "tool_use_id", "text"). Ids are id keys, names and arguments the host's
// texts (null for none), inputs and non-text results JSON texts.
std::vector<RenderItem> render_items(core::Json records);

// The user block of log[min(run_start, log_mark):]: "" or a text that
// begins with a blank line.
std::string user_messages_block(const std::vector<std::string>& log, std::int64_t run_start, std::int64_t log_mark);

}  // namespace colloquy::session
