// Source reading: a symbol's lines or a file's, sliced from the file on disk,
// and the raw-file fallback for files the map does not cover. Files are
// streamed: only the lines shown are kept, with the line count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The most characters a raw-file slice returns.
inline constexpr std::size_t RAW_READ_MAX_CHARS = 4194304;

using Line = std::optional<std::int64_t>;

// The lines [lo, hi] of a file (1-based) and its line count. Lines split at
// every line boundary of the host's str.splitlines; bytes decode as UTF-8
// with U+FFFD. Keeping stops before the first line that would bring the
// joined text past `max_chars` code points (then `cut` is true).
struct LineSlice {
  std::vector<std::string> lines;  // the kept lines, from lo on
  std::int64_t count = 0;          // every line of the file
  bool cut = false;
};
// Raises OSError for a file that cannot be opened or is not a regular file.
LineSlice read_lines(const std::string& path, std::int64_t lo, std::int64_t hi,
                     std::size_t max_chars = static_cast<std::size_t>(-1), std::size_t chunk = 1 << 20);

// `read_source`: root is the index's source root as text (nullopt without).
Json read_source(const CodeIndex& index, const std::optional<std::string>& root, const std::string& name,
                 Line start_line, Line end_line, Line max_chars);

// `_read_raw_file`: the raw-file slice, or null when the name is not a
// readable regular file inside the root.
Json read_raw_file(const std::optional<std::string>& root, const std::string& name, Line start_line, Line end_line,
                   std::size_t max_chars = RAW_READ_MAX_CHARS);

}  // namespace colloquy::index
