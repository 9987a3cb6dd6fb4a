/*
 * Gathers constants owned by the sibling tool files into tables of host name and value, keeping no
 * state of its own.
 */
#include "colloquy/tools/module_values.h"

#include "colloquy/tools/activity.h"
#include "colloquy/tools/commands.h"
#include "colloquy/tools/progress.h"
#include "colloquy/tools/restricted.h"

namespace colloquy::tools {

NamedValues restricted_shell_values() {
  return {{"RESTRICTED_SHELL_ALLOWED_BINS", allowed_bin_set()},
          {"RESTRICTED_SHELL_DENIED_TOKENS", denied_token_map()}};
}

NamedPatterns shell_patterns() {
  // The IGNORECASE flags repeat those commands.cpp compiles with; change both together, or the
  // host's patterns will match differently.
  return {{"_SHELL_METACHAR_RE", SHELL_METACHAR_PATTERN},
          {"_TREE_MUTATING_RE", TREE_MUTATING_PATTERN, {"IGNORECASE"}},
          {"_DESTRUCTIVE_RE", DESTRUCTIVE_PATTERN, {"IGNORECASE"}}};
}

NamedValues support_values() {
  return {{"_ACTIVITY_READ_TOOLS", read_tool_map()},
          {"_ACTIVITY_EDIT_TOOLS", edit_tool_set()},
          {"PROGRESS_FIELD", progress_field()}};
}

}  // namespace colloquy::tools
