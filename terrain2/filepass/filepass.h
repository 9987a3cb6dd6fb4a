// The file pass: one source file into its FileRecord (path, language, line
// count, imports, cleaned structure tree, docstring and the internal keys
// the cross-file passes consume), and the classification that turns every
// way of not producing a record into a named reason.
#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

// The suffix of a path's final component as the host's path objects give it
// (from its last ".", not counting a leading one; "" when there is none).
std::string path_suffix(std::string_view path);

// The language of a path by its lower-cased suffix; nullopt when none.
std::optional<std::string> language_of_path(std::string_view path);

// True when a line of `text` (split at every Unicode line boundary) is longer
// than MAX_ANALYZED_LINE code points.
bool has_overlong_line(std::string_view text);

// Leading white-space characters of each line, split at LF only so the lines
// follow the syntax tree's rows: entry n - 1 is line n.
std::vector<std::int64_t> line_indents(std::string_view text);

// `path` relative to `base` by comparing components only (links and ".."
// not resolved), "/"-separated; ValueError when it does not lie under it.
std::string relative_path(std::string_view path, std::string_view base);

// The FileRecord of a file; nullopt when its suffix has no language or a
// line is too long to analyze. Paths are file-system bytes; the record's
// path is their host text (text::fsdecode). With a `base`, a file whose
// resolved location lies outside the resolved base is not read (ValueError);
// anything but a regular file is refused unread (OSError). Every other
// failure raises unchanged.
std::optional<core::Json> analyze_file(const std::string& path, const std::optional<std::string>& base);

// (status, payload): ("ok", record), ("no_grammar", null), ("data_blob",
// null), ("special_file", null) for a FIFO, socket or device (not opened),
// or ("parse_error", "<error type>: <message>" cut to 160 characters).
struct ClassifyOutcome {
  std::string status;
  core::Json payload;
};

// Classifies and analyzes one file on a big-stack worker (inline when the
// caller already is one). Errors of the analysis, memory exhaustion and
// too-deep nesting included, become "parse_error".
ClassifyOutcome classify_and_analyze(const std::string& path, const std::optional<std::string>& base);

// "<host exception name>: <message>" of an exception of the analysis.
std::string error_detail(std::exception_ptr error);

}  // namespace terrain2::filepass
