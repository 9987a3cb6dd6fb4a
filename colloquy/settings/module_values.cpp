#include "colloquy/settings/module_values.h"

#include <string>

#include "colloquy/settings/aliasing.h"
#include "colloquy/settings/arguments.h"
#include "colloquy/settings/gate.h"
#include "colloquy/settings/kickoff.h"
#include "colloquy/settings/markdown.h"
#include "colloquy/settings/provider.h"

namespace colloquy::settings {

NamedValues aliasing_values(bool on) {
  return {{"TOOL_ALIASES_ON", on}, {"TOOL_ALIASES", tool_alias_map()}, {"_TOOL_ALIAS_BACK", tool_alias_back_map()}};
}

NamedPatterns aliasing_patterns() {
  // The pattern's text is made once and lives as long as the table's users.
  static const std::string alias_pattern = tool_alias_pattern();
  return {{"_TOOL_ALIAS_RE", alias_pattern}};
}

NamedValues key_arg_values() { return {{"_KEY_ARG_FIELDS", key_arg_field_list()}}; }

NamedValues model_values(const ModelTables& tables) {
  ModelMaps maps = model_maps(tables);
  return {{"CLAUDE_MODELS", std::move(maps.claude)},
          {"OPENAI_MODELS", std::move(maps.openai)},
          {"CHAT_MODELS", std::move(maps.chat)}};
}

NamedPatterns argument_patterns() {
  return {{"_KWARG_RE", KWARG_RE, {"DOTALL"}}, {"_KWARG_RE_COLON", KWARG_RE_COLON, {"DOTALL"}}};
}

NamedPatterns markdown_patterns() {
  return {{"_MD_BLOCK_START", MD_BLOCK_START},
          {"_MD_FENCE", MD_FENCE},
          {"_ANCHOR_RE", ANCHOR_RE, {"IGNORECASE", "DOTALL"}}};
}

NamedValues gate_values(bool enabled) {
  return {{"TOOL_PHILOSOPHY_ENABLED", enabled}, {"_TOOL_PHILOSOPHY_STRIPS", philosophy_strip_map()}};
}

NamedValues kickoff_values() {
  return {{"CHAT_KICKOFF", std::string(CHAT_KICKOFF)}, {"SELF_ORIENT_KICKOFF", std::string(SELF_ORIENT_KICKOFF)}};
}

}  // namespace colloquy::settings
