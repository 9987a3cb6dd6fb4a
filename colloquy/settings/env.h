// The agent's environment switches: the one reader of every ORVANE_ variable
// and of the provider key variables. An unset variable takes its default; a
// variable set to the empty text is the empty text. Trimming follows each
// switch's row; every comparison is exact and case-sensitive.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace colloquy::settings {

// The placeholder address of the agent's own model proxy. It lies under the
// reserved .invalid domain: this system runs no proxy, so by default the
// proxy row's token can reach nobody.
inline constexpr std::string_view kDefaultProxyUrl = "https://proxy.orvane.invalid/v1";

// The variable's value, or nullopt when it is unset.
std::optional<std::string> lookup(const std::string& name);
// The value, or `fallback` when unset (the empty text is kept).
std::string value_or(const std::string& name, std::string_view fallback);

// Read once, at load.
bool tool_aliases_on();            // ORVANE_TOOL_ALIASES trimmed is not "0"
std::string anthropic_effort();    // ORVANE_EFFORT, untrimmed, default "medium"
std::string proxy_url();           // ORVANE_PROXY_URL, untrimmed
bool tool_philosophy_enabled();    // ORVANE_TOOL_PHILOSOPHY trimmed not in 0/false/no/off (default "0")
bool pace_enabled();               // ORVANE_PACE, untrimmed, not "0" (default "1")

// Read at each session construction.
std::string escalate_model();              // ORVANE_ESCALATE_MODEL, trimmed
bool escalate_dryrun();                    // ORVANE_ESCALATE_DRYRUN is exactly "1"
std::vector<std::string> disabled_tools();  // ORVANE_DISABLE_TOOLS: comma pieces, trimmed, empty ones dropped
std::string prompt_extra();                // ORVANE_PROMPT_EXTRA, trimmed
// ORVANE_DEEPSEEK_EFFORT, trimmed, only for a model id beginning "deepseek-".
std::string deepseek_effort(std::string_view model_id);

// Read at each use.
std::optional<std::string> tool_trace_path();  // ORVANE_TOOL_TRACE when not empty
bool scope_cards();                            // ORVANE_SCOPE_CARDS is exactly "1"
bool incremental_two_generations();            // ORVANE_INCREMENTAL_TABLES is not "0" (default "1")
bool incremental_verify();                     // ORVANE_INCREMENTAL_VERIFY is exactly "1"

}  // namespace colloquy::settings
