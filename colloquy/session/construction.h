// The parts of a chat session's construction that are plain text: the engine
// line, the capability sections, the memory block, the project-root block and
// the construction's refusals.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace colloquy::session {

std::string engine_line(std::string_view engine_id);

// The reading tools that only a screen with a UI offers.
bool ui_only_tool(std::string_view name);

struct ToolChoice {
  bool memory = false, edit = false, exec = false, on_fly = false, escalate = false;
};
// The module's tool lists a session offers after the reading tools, in order.
std::vector<std::string_view> more_tool_lists(const ToolChoice& choice);

// The tools a session offers, as positions among the candidates' names: the
// reading tools (the first `reading`) without the UI's own unless
// `ui_tools`, then the module's further lists, none that `disabled` names.
std::vector<std::size_t> offered_tools(const std::vector<std::string>& names, std::size_t reading, bool ui_tools,
                                       const std::vector<std::string>& disabled);

// An endpoint of OpenAI's own, and a DeepSeek model.
bool openai_native(std::string_view base_url);
bool deepseek_model(std::string_view model_id);

inline constexpr std::string_view ESCALATION_OFF = "escalation not enabled for this session";
inline constexpr std::string_view ALREADY_ESCALATED = "already upgraded -- you are on the larger model";
inline constexpr std::string_view ESCALATED = "upgraded for the remainder of this task -- your context carried over";

struct Capabilities {
  bool edit = false;      // an edit configuration
  bool exec = false;      // an execution configuration
  bool on_fly = false;    // the restricted shell
  bool pace = false;      // PACE_ENABLED
  bool escalate = false;  // an escalation alias
  bool memory = false;
};

// The sections a session gets, in their order, joined by an empty line;
// `exec_addendum` is the execution section as built at load.
std::string capability_text(const Capabilities& caps, std::string_view exec_addendum);

// "" without memory; the memory index under its header, or the empty note.
std::string memory_block(bool memory_enabled, std::string_view index_text);

// The pinned top-level listing, as one line of ASCII JSON of at most
// TOOL_RESULT_MAX_CHARS: past that its longest lists lose their last entries
// and a line says how many were left out.
std::string project_root_block(const core::Json& listing);

inline constexpr std::string_view kExclusiveShells =
    "exec_config and on_fly_shell are mutually exclusive -- a session is either a local/VS-Code-extension session "
    "with real shell access, or a hosted session with the restricted one, never both";

// The aliases as the host prints a list of texts: ['a', 'b'].
std::string quoted_list(const std::vector<std::string>& names);

std::string unknown_model_error(std::string_view alias, const std::vector<std::string>& aliases);
std::string missing_key_error(std::string_view variable, std::string_view alias);
std::string unknown_escalation_error(std::string_view alias, const std::vector<std::string>& aliases);
std::string cross_endpoint_error(std::string_view target, std::string_view alias);

// The module's model tables as the host holds them: `claude` maps an alias
// to its model id, `openai` an alias to (model id, base URL or null, the
// key's variable); `aliases` are the keys of CHAT_MODELS, for the refusals.
struct ModelTables {
  core::Json claude, openai;
  std::vector<std::string> aliases;
};

// The model id an alias names, else the alias itself.
std::string engine_id(std::string_view alias, const ModelTables& tables);

// The provider a session's model runs on, and its escalation target.
struct ProviderChoice {
  bool openai = false;
  std::string model_id;
  core::Json base_url;  // the OpenAI row's (null when it has none)
  std::string api_key;  // from the row's variable
  bool native = false, deepseek = false;
  std::string deepseek_effort;
  std::optional<std::string> escalate_target;  // with an escalation alias
};
// The construction's own fields with their first values, in order.
std::vector<std::pair<std::string_view, core::Json>> first_fields(const std::optional<std::string>& escalate_alias,
                                                                  bool escalate_dryrun);

// The system prompt's static part before the tool names' aliases: the
// session's slots of `prompt` filled.
std::string static_prompt(std::string_view prompt, std::string_view engine_id, const Capabilities& caps,
                          std::string_view exec_addendum, bool ui_tools);
// The whole prompt: the aliased static part, the memory block, the pinned
// listing and the extra text of the environment.
std::string whole_prompt(std::string_view aliased_static, bool memory_enabled, std::string_view index_text,
                         const core::Json& listing);

// Throws core::ValueError for an unknown model or escalation alias, a
// missing key, and an escalation to another endpoint.
ProviderChoice choose_provider(std::string_view alias, const std::optional<std::string>& escalate_alias,
                               const ModelTables& tables);
// The fields the provider settles: "provider", "model_id" and the endpoint's
// traits.
std::vector<std::pair<std::string_view, core::Json>> provider_fields(const ProviderChoice& choice);


}  // namespace colloquy::session
