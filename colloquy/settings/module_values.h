// The settings' module constants as named values and named patterns, in the
// order the module defines them; the binding sets each table in one pass.
#pragma once
#include <string_view>
#include <utility>
#include <vector>

#include "colloquy/settings/models.h"
#include "core/json.h"

namespace colloquy::settings {

using NamedValues = std::vector<std::pair<std::string_view, core::Json>>;

// A pattern the host compiles once: its name, its text and the names of the
// host's `re` flags it is compiled with.
struct NamedPattern {
  std::string_view name;
  std::string_view pattern;
  std::vector<const char*> flags = {};
};
using NamedPatterns = std::vector<NamedPattern>;

NamedValues aliasing_values(bool on);  // TOOL_ALIASES_ON, TOOL_ALIASES, _TOOL_ALIAS_BACK
NamedPatterns aliasing_patterns();     // _TOOL_ALIAS_RE
NamedValues key_arg_values();          // _KEY_ARG_FIELDS
NamedValues model_values(const ModelTables& tables);  // CLAUDE_MODELS, OPENAI_MODELS, CHAT_MODELS
NamedPatterns argument_patterns();     // _KWARG_RE, _KWARG_RE_COLON
NamedPatterns markdown_patterns();     // _MD_BLOCK_START, _MD_FENCE, _ANCHOR_RE
NamedValues gate_values(bool enabled);  // TOOL_PHILOSOPHY_ENABLED, _TOOL_PHILOSOPHY_STRIPS
NamedValues kickoff_values();           // CHAT_KICKOFF, SELF_ORIENT_KICKOFF

}  // namespace colloquy::settings
