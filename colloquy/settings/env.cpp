/*
 * Turns environment variables into typed settings. Every read goes through lookup; value_or adds a
 * default for an unset variable, and trimmed strips what value_or returns. Nothing is cached here,
 * so each call sees the environment as it is then.
 */
#include "colloquy/settings/env.h"

#include <algorithm>
#include <cstdlib>

#include "core/text.h"

namespace colloquy::settings {

namespace {

std::string trimmed(const std::string& name, std::string_view fallback) {
  return std::string(core::text::strip(value_or(name, fallback)));
}

}  // namespace

std::optional<std::string> lookup(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // The text is copied out because a later change to the environment may invalidate getenv's
  // pointer.
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string value_or(const std::string& name, std::string_view fallback) {
  std::optional<std::string> v = lookup(name);
  return v ? *v : std::string(fallback);
}

// Unset counts as on, and so does "false"; " 0 " is stripped and turns it off.
bool tool_aliases_on() { return trimmed("ORVANE_TOOL_ALIASES", "") != "0"; }

std::string anthropic_effort() { return value_or("ORVANE_EFFORT", "medium"); }

std::string proxy_url() { return value_or("ORVANE_PROXY_URL", kDefaultProxyUrl); }

bool tool_philosophy_enabled() {
  // The "0" default covers only an unset variable: set to empty text, or to "Off", it matches none
  // of the four words and enables the switch.
  const std::string v = trimmed("ORVANE_TOOL_PHILOSOPHY", "0");
  return v != "0" && v != "false" && v != "no" && v != "off";
}

bool pace_enabled() { return value_or("ORVANE_PACE", "1") != "0"; }

std::string escalate_model() { return trimmed("ORVANE_ESCALATE_MODEL", ""); }

bool escalate_dryrun() { return value_or("ORVANE_ESCALATE_DRYRUN", "") == "1"; }

std::vector<std::string> disabled_tools() {
  std::vector<std::string> out;
  const std::string raw = value_or("ORVANE_DISABLE_TOOLS", "");
  for (std::string_view piece : core::text::split(raw, ",")) {
    std::string name(core::text::strip(piece));
    // First appearance fixes the order: "a, b,,a" gives a, b.
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

std::string prompt_extra() { return trimmed("ORVANE_PROMPT_EXTRA", ""); }

std::string deepseek_effort(std::string_view model_id) {
  // Other models get the same empty text as an unset variable.
  if (!core::text::starts_with(model_id, "deepseek-")) return {};
  return trimmed("ORVANE_DEEPSEEK_EFFORT", "");
}

std::optional<std::string> tool_trace_path() {
  std::optional<std::string> v = lookup("ORVANE_TOOL_TRACE");
  // Set but empty counts as unset here, unlike in lookup.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool scope_cards() { return value_or("ORVANE_SCOPE_CARDS", "") == "1"; }

bool incremental_two_generations() { return value_or("ORVANE_INCREMENTAL_TABLES", "1") != "0"; }

bool incremental_verify() { return value_or("ORVANE_INCREMENTAL_VERIFY", "") == "1"; }

}  // namespace colloquy::settings
