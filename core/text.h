// Text helpers with the host's string semantics over UTF-8 std::string.
// Every text the engine captures is valid UTF-8: bytes from files and syntax
// nodes go through decode_utf8 first. Lengths and cuts count code points.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core::text {

// Bytes -> UTF-8 with each invalid sequence replaced by U+FFFD, one per
// maximal subpart (what the host's "replace" error handler does).
std::string decode_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// File-system bytes -> the host's os.fsdecode of them, as UTF-8: each byte of
// an invalid sequence becomes the lone surrogate U+DC00 + byte, written as
// the host's "surrogatepass" writes it (three bytes), so names that differ
// only in such bytes stay distinct and reach the host as os.walk gives them.
std::string fsdecode(std::string_view bytes);
// The reverse, os.fsencode of such a text: each lone surrogate U+DC80 to
// U+DCFF becomes its byte again; everything else stays as it is.
std::string fsencode(std::string_view text);

// Decodes the code point at s[i] (valid UTF-8 assumed) and advances i.
char32_t next_cp(std::string_view s, std::size_t& i);
void append_cp(std::string& out, char32_t cp);

std::size_t cp_len(std::string_view s);
// Byte offset of code point index n (s.size() when n is past the end).
std::size_t cp_offset(std::string_view s, std::size_t n);
// Code point index of byte offset `byte` (which must start a code point).
std::size_t cp_index(std::string_view s, std::size_t byte);
// The code points [start, stop) of s; stop == npos means to the end.
std::string_view cp_slice(std::string_view s, std::size_t start,
                          std::size_t stop = std::string_view::npos);

// White space as the host's str.isspace() defines it (includes U+001C to
// U+001F and U+0085).
bool is_space(char32_t cp);
// Line boundaries of the host's str.splitlines().
bool is_line_break(char32_t cp);

std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// Strip every leading/trailing code point that occurs in `chars`.
std::string_view strip_chars(std::string_view s, std::string_view chars);
std::string_view lstrip_chars(std::string_view s, std::string_view chars);
std::string_view rstrip_chars(std::string_view s, std::string_view chars);

// Every run of white space becomes one blank; both ends trimmed.
std::string collapse_ws(std::string_view s);
// The host's str.split() without arguments.
std::vector<std::string_view> split_ws(std::string_view s);
// The host's str.split(sep): empty pieces kept; sep must not be empty.
std::vector<std::string_view> split(std::string_view s, std::string_view sep);
// The host's str.splitlines(keepends).
std::vector<std::string_view> splitlines(std::string_view s, bool keepends = false);
// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view s);

// Caps. A text of exactly n code points stays whole.
std::string cap_cut(std::string_view s, std::size_t n);       // first n
std::string cap_dots(std::string_view s, std::size_t n);      // first n + "..."
std::string cap_ellipsis(std::string_view s, std::size_t n);  // first n-1 + "…"

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string join(const std::vector<std::string_view>& parts, std::string_view sep);

}  // namespace core::text
