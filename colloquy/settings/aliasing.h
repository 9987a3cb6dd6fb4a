// Tool-name aliasing: seven tools reach the model under a second name. Inside
// the system every tool keeps its canonical name; texts the system writes for
// the model go out aliased, and tool-call names come back canonical.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace colloquy::settings {

struct ToolAlias {
  std::string_view canonical;
  std::string_view alias;
};

inline constexpr std::array<ToolAlias, 7> TOOL_ALIASES{{
    {"call_tree", "call_hierarchy"},
    {"get_hierarchy", "type_hierarchy"},
    {"skim_source", "outline"},
    {"backflow", "trace_value_origin"},
    {"forwardflow", "trace_value_uses"},
    {"trace_path", "find_call_path"},
    {"profile", "symbol_overview"},
}};

// The table as the host sees it: canonical -> alias, and alias -> canonical.
core::Json tool_alias_map();
core::Json tool_alias_back_map();

// "\b(" + the canonical names in table order joined by "|" + ")\b".
std::string tool_alias_pattern();

std::optional<std::string_view> alias_of(std::string_view canonical);
std::optional<std::string_view> canonical_of(std::string_view alias);

// Every canonical name that stands as a whole word (Unicode word characters)
// replaced by its alias; `s` unchanged when aliasing is off.
std::string alias_text(std::string_view s, bool on);
// The canonical name of an alias while aliasing is on; else `name`.
std::string_view canon_tool(std::string_view name, bool on);
// A new value: every string through alias_text, and a map's string "name"
// replaced by its alias when it is a whole canonical name (whatever `on`).
core::Json alias_schema(const core::Json& obj, bool on);

}  // namespace colloquy::settings
