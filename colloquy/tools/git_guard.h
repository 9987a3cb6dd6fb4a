// The guard that keeps the agent's write tools away from a repository's own
// files: its .git entry, anything inside one, and folders that hold one.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace colloquy::tools {

inline constexpr std::string_view GIT_DIR_NAME = ".git";

// Whether `path` (absolute) names a .git entry or something inside one below
// `root`, read both as written and with links resolved. A path outside the
// root is not this guard's concern (the editor confines writes).
bool touches_git(std::string_view root, std::string_view path);

// Whether the folder at `path` (not a link to one) holds a .git entry at any
// depth; links inside are not followed. Anything else, or an unreadable
// folder, answers false.
bool holds_git(std::string_view path);

// The refusal: "refusing to touch " + the quoted path + " -- it holds a git
// repository's own files".
std::string git_refusal(std::string_view path);

}  // namespace colloquy::tools
