/*
 * Builds the transcript line of a tool call by parsing its argument text and picking the first
 * telling value, and turns the nudge's tool names into a set. Arguments that are absent or do not
 * parse cost only the hint, never the line.
 */
#include "colloquy/session/narration_log.h"

#include <exception>

#include "colloquy/settings/provider.h"
#include "core/json.h"

namespace colloquy::session {

namespace {

// The parsed arguments; an empty map for text that is not JSON.
core::Json parsed_arguments(const std::optional<std::string>& arguments) {
  if (!arguments) return core::Json::object();
  if (arguments->empty()) return core::Json::object();
  try {
    return core::parse_json(*arguments);
  } catch (const std::exception&) {
    return core::Json::object();
  }
}

std::string hint_of(const core::Json& args) {
  // Lists, numbers and other non-map values give no hint; tuples and sets are turned away
  // explicitly.
  if (!args.is_object() || core::is_tuple(args) || core::is_set(args)) return "";
  for (std::string_view key : TRANSCRIPT_HINT_KEYS) {
    auto it = args.find(key);
    // Key order decides, not argument order: with both "path" and "query" present and truthy,
    // "query" wins. A falsy value passes the turn to the next key.
    if (it != args.end() && core::truthy(*it)) return colloquy::settings::host_str(*it);
  }
  return "";
}

}  // namespace

std::string transcript_tool_line(std::string_view name, const std::optional<std::string>& arguments) {
  if (name == "update_plan") return "";
  std::string line = ">> ";
  line += name.empty() ? std::string_view("?") : name;
  if (const std::string hint = hint_of(parsed_arguments(arguments)); !hint.empty()) line += " " + hint;
  return line;
}

core::Json plan_nudge_tool_set() {
  core::Json names = core::Json::array();
  for (std::string_view name : PLAN_NUDGE_TOOLS) names.push_back(name);
  return core::make_set(std::move(names));
}

}  // namespace colloquy::session
