// Two cheap text tests on a shell command line, made without running or
// parsing it: whether it changes the file tree, and what looks destructive.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace colloquy::tools {

// A command word that adds, removes or moves files, at the start of the text
// or after | & ; sudo or xargs (case-insensitive; a line break is no separator).
inline constexpr std::string_view TREE_MUTATING_PATTERN =
    "(?:^|[|&;]|\\bsudo\\b|\\bxargs\\b)\\s*(rm|rmdir|unlink|del|erase|mv|move|cp|copy|mkdir|md|touch|"
    "git\\s+(?:rm|mv|checkout|switch|reset|restore|apply|clean|revert|stash))\\b";
// Output redirected into a file: > or >> not after a digit or &, then a target.
inline constexpr std::string_view OUTPUT_REDIRECTION_PATTERN = "(?<![0-9&])>>?\\s*[^&|\\s]";
// Recursive or forced deletes, forced pushes, disk formatting or overwriting,
// shutdowns, downloads piped into a shell, a fork-bomb definition
// (case-insensitive).
inline constexpr std::string_view DESTRUCTIVE_PATTERN =
    "\\brm\\s+-[a-z]*[rf]|\\bgit\\s+push\\b[^\\n]*(?:--force|-f\\b)|\\bmkfs\\b|\\bdd\\b[^\\n]*\\bof=|"
    ">\\s*/dev/(?:sd|nvme|disk)|\\b(?:shutdown|reboot|halt)\\b|"
    "\\b(?:curl|wget)\\b[^\\n]*\\|\\s*(?:sudo\\s+)?(?:sh|bash|zsh)\\b|:\\s*\\(\\s*\\)\\s*\\{";

// Whether the command adds, removes or moves files or redirects output into
// a file; errs toward true. An empty command gives false.
bool command_mutates_tree(std::string_view command);

// The first destructive-looking span, trimmed, or nullopt.
std::optional<std::string> looks_destructive(std::string_view command);

}  // namespace colloquy::tools
