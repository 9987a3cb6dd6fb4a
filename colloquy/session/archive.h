// The session directory's compaction files: one archive of the removed
// messages per compaction under "compacted", and the latest summary in
// "summary.md". Owner-only, like the session's other files.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace colloquy::session {

// "%Y%m%dT%H%M%SZ.json" of a UTC time.
std::string archive_name(std::time_t when);

// Writes the archive (its JSON text given) under dir/compacted, then
// summary.md for a non-empty summary. Returns the archive's path, or nullopt
// on a file-system error (a file already written stays).
std::optional<std::string> write_compaction_archive(const std::string& dir, std::string_view archive_json,
                                                    std::string_view summary, std::time_t when);

// Creates dir and every missing ancestor (owner-only); false on a
// file-system error.
bool make_session_dir(const std::string& dir);

}  // namespace colloquy::session
