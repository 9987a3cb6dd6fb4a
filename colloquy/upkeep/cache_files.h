// The map upkeep's two on-disk caches in the per-project state directory:
// their names, the checkpoint's interval, and whole-file reads and writes.
// What goes into a file (the encrypted container) is the caller's.
#pragma once
#include <string>
#include <string_view>

namespace colloquy::upkeep {

inline constexpr std::string_view INCREMENTAL_CACHE_NAME = "incremental_cache.json";
inline constexpr std::string_view ORIENTATION_CACHE_NAME = "orientation_cache.json";
// Least number of seconds between two checkpoint saves of one session.
inline constexpr int INCREMENTAL_CACHE_SAVE_INTERVAL_S = 900;
// The version of the packed parse cache inside the incremental cache file.
inline constexpr int INCREMENTAL_CACHE_VERSION = 3;

// Whether a checkpoint is due at `now`, the last attempt made at `last`
// (seconds since the epoch). A clock set back waits for the interval again.
bool checkpoint_due(double now, double last);

// The temporary file a save writes before moving it over `path`.
std::string temporary_name(std::string_view path);

// Writes `data` as the whole file (created owner-only, or truncated); OSError
// naming the path on failure.
void write_whole(const std::string& path, std::string_view data);

// Writes `data` to the temporary file, then moves it over `path` in one
// rename, so a reader sees the old file or the new one whole. A failure
// raises OSError and leaves `path` as it was.
void write_then_move(const std::string& path, std::string_view data);

}  // namespace colloquy::upkeep
