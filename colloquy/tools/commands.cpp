/*
 * Searches a raw command line for the header's patterns, each compiled once on first use.
 */
#include "colloquy/tools/commands.h"

#include "core/regex.h"
#include "core/text.h"

namespace colloquy::tools {

bool command_mutates_tree(std::string_view command) {
  static const core::Regex mutating(TREE_MUTATING_PATTERN, core::Regex::IGNORECASE);
  // `ls > out` counts as a change; `ls 2>&1` does not, since a digit precedes the `>`.
  static const core::Regex redirection(OUTPUT_REDIRECTION_PATTERN);
  if (command.empty()) return false;
  return mutating.search(command) || redirection.search(command);
}

std::optional<std::string> looks_destructive(std::string_view command) {
  static const core::Regex destructive(DESTRUCTIVE_PATTERN, core::Regex::IGNORECASE);
  core::Match m;
  if (!destructive.search(command, m)) return std::nullopt;
  return std::string(core::text::strip(m.group()));
}

}  // namespace colloquy::tools
