// The restricted shell of hosted read-only sessions: one command of thirteen
// read-only binaries, run directly (no shell) on files inside the project root
// only, with an environment of PATH alone.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::tools {

// The binaries that may run, in ascending code-point order.
inline constexpr std::string_view RESTRICTED_SHELL_ALLOWED_BINS[] = {
    "cat", "diff", "egrep", "fgrep", "file", "find", "grep", "head", "ls", "sort", "tail", "uniq", "wc"};

// Arguments refused when equal to one of these, before "--" and after it.
struct DeniedTokens {
  std::string_view bin;
  std::vector<std::string_view> tokens;
};
const std::vector<DeniedTokens>& restricted_shell_denied_tokens();

// Options refused in flags: single letters and long names (without "--").
// egrep and fgrep share grep's entry.
struct DeniedOptions {
  std::string_view bin;
  std::vector<std::string_view> short_letters;
  std::vector<std::string_view> long_names;
};
const std::vector<DeniedOptions>& restricted_shell_denied_getopt_flags();

// The tables as the host sees them: the allowed programs as a set, bin -> set
// of denied tokens, and bin -> {"short": set, "long": set} (grep's entry alone;
// the host shares it with egrep and fgrep).
core::Json allowed_bin_set();
core::Json denied_token_map();
core::Json denied_flag_map();

// Any of ; & | ` < > line feed, carriage return, or "$(".
inline constexpr std::string_view SHELL_METACHAR_PATTERN = "[;&|`<>\\n\\r]|\\$\\(";

// Links met past this many while resolving a path count as outside the root.
inline constexpr int MAX_LINKS = 40;

// Whether a flag token selects a denied option (GNU getopt conventions: a
// long name by any prefix of it, a letter anywhere in a letter group).
bool flag_matches_denied_getopt(std::string_view tok, const std::vector<std::string>& short_letters,
                                const std::vector<std::string>& long_names);

// POSIX shell word splitting without expansion or comments. Throws
// ValueError with its message for an unclosed quote or a final backslash.
std::vector<std::string> split_shell_words(std::string_view command);

// The real path of an absolute path: every existing link followed, "." and
// ".." applied to what is resolved so far, missing components kept; nullopt
// when more than MAX_LINKS links are met (a loop among them). Throws
// ValueError for a NUL byte.
std::optional<std::string> resolve_real(std::string_view path);

// The child's PATH: the absolute entries of the host's (empty and relative
// entries would name project files), or "/usr/bin:/bin" when none is left.
std::string restricted_search_path(const std::optional<std::string>& host_path);

// The restricted shell: a ShellResult (completed, timed out, error or
// refused). `host_path` is the host process's PATH at the call.
core::Json run_restricted_shell(const std::string& root, const std::optional<std::string>& command,
                                const core::Json& timeout, const std::optional<std::string>& host_path);

}  // namespace colloquy::tools
