// The tools' module constants as named values and named patterns, in the
// order the module defines them; the binding sets each table in one pass.
#pragma once
#include "colloquy/settings/module_values.h"

namespace colloquy::tools {

using settings::NamedPatterns;
using settings::NamedValues;

// RESTRICTED_SHELL_ALLOWED_BINS, RESTRICTED_SHELL_DENIED_TOKENS (the getopt
// flags share one entry among the greps, which the binding keeps).
NamedValues restricted_shell_values();
NamedPatterns shell_patterns();  // _SHELL_METACHAR_RE, _TREE_MUTATING_RE, _DESTRUCTIVE_RE
NamedValues support_values();    // _ACTIVITY_READ_TOOLS, _ACTIVITY_EDIT_TOOLS, PROGRESS_FIELD

}  // namespace colloquy::tools
