// The session's own files: the chat history and the per-project resume
// record ("recent.json", "summary.md"), and the resume context built from
// them. Files are written owner-only in the one-line ASCII JSON layout.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace colloquy::session {

inline constexpr std::size_t CHAT_HISTORY_ENTRIES = 60;
inline constexpr std::size_t RESUME_EXCHANGES = 6;
inline constexpr std::size_t RESUME_TEXT_MAX_CHARS = 3000;
inline constexpr std::size_t RESUME_SUMMARY_MAX_CHARS = 24000;

inline constexpr std::string_view RESUME_OPENING =
    "[RESUMED SESSION -- this continues an earlier Orvane session in this repo. The code may have changed since, "
    "so re-fetch before relying on specifics.]\n\n";
inline constexpr std::string_view RESUME_CLOSING = "\n\n[END OF RESUMED CONTEXT -- the user's new message follows.]\n\n";
inline constexpr std::string_view RESUME_SUMMARY_LABEL =
    "Summary of the earlier work (from its last context compaction):\n";
inline constexpr std::string_view RESUME_EXCHANGES_LABEL = "The last exchanges:\n\n";

// The one-line layout of the session's JSON files.
const core::DumpOptions& session_file_layout();

// The JSON list held by the file, or nullopt when it is missing, unreadable,
// not UTF-8, not JSON or not a list.
std::optional<core::Json> read_json_list(const std::string& path);

// Replaces the file's content (new files owner-only); raises core::OSError.
void write_session_file(const std::string& path, std::string_view text);

// Writes the chat-history text, creating the file's missing ancestors
// (owner-only); a file-system error is swallowed.
void write_chat_history(const std::string& path, std::string_view json_text);

// "summary.md" of the resume directory, stripped: "" when it cannot be read;
// text that is not UTF-8 raises UnicodeDecodeError.
std::string read_resume_summary(const std::string& dir);

// "recent.json" of the resume directory as a list (empty when unusable).
core::Json read_recent(const std::string& dir);

// The last CHAT_HISTORY_ENTRIES entries of a chat history list.
core::Json chat_history_tail(const core::Json& list);

// The (q, a) texts of the last RESUME_EXCHANGES entries of `recent` that are
// maps: a missing key gives "", a value that is no text its `shown` form.
std::vector<std::pair<std::string, std::string>> recent_exchanges(
    const core::Json& recent, const std::function<std::string(const core::Json&)>& shown);

// The whole resume context of a summary and the (q, a) lines of the last
// exchanges; nullopt when there is neither.
std::optional<std::string> resume_context(std::string_view summary,
                                          const std::vector<std::pair<std::string, std::string>>& exchanges);

// Appends one exchange (each text clipped) to "recent.json", keeping the last
// RESUME_EXCHANGES; a file-system error is swallowed.
void log_resume_exchange(const std::string& dir, std::string_view question, std::string_view answer);

}  // namespace colloquy::session
