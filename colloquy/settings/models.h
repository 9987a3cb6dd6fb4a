// The model tables: every chat-model alias with what a session needs to
// reach it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::settings {

// A session's default cap on a reply's tokens (the module's CLAUDE_MAX_TOKENS).
inline constexpr int CLAUDE_MAX_TOKENS = 128000;

struct ClaudeModel {
  std::string alias;
  std::string model_id;
};

struct OpenAIModel {
  std::string alias;
  std::string model_id;
  std::string base_url;  // no "/" at the end
  std::string key_env;
};

struct ModelTables {
  std::vector<ClaudeModel> claude;
  std::vector<OpenAIModel> openai;
};

// The tables with the proxy row's address as given (read at load).
ModelTables model_tables(std::string_view proxy_url);

// The tables as the host sees them: alias -> model id (CLAUDE_MODELS), alias
// -> (model id, base URL, key variable) (OPENAI_MODELS), and every alias ->
// its model id, the Anthropic table first (CHAT_MODELS).
struct ModelMaps {
  core::Json claude, openai, chat;
};
ModelMaps model_maps(const ModelTables& tables);

// The key variable of an alias: its OpenAI-compatible row's, else
// "ANTHROPIC_API_KEY" whatever the text.
std::string key_env_for(const ModelTables& tables, std::string_view model);

}  // namespace colloquy::settings
