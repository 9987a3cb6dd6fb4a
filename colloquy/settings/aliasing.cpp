/*
 * Translates tool names between their canonical form and the one the model sees, with TOOL_ALIASES
 * as the single source for both directions. Free text goes through a pattern built from that
 * table, and JSON values are walked recursively with each string treated as text.
 */
#include "colloquy/settings/aliasing.h"

#include "core/depth.h"
#include "core/regex.h"

namespace colloquy::settings {

std::string tool_alias_pattern() {
  // The word boundaries keep longer identifiers intact: "call_tree(x)" matches, but "my_call_tree"
  // does not, because an underscore is a word character.
  std::string pattern = "\\b(";
  for (std::size_t i = 0; i < TOOL_ALIASES.size(); ++i) {
    if (i) pattern += '|';
    pattern += TOOL_ALIASES[i].canonical;
  }
  return pattern + ")\\b";
}

std::optional<std::string_view> alias_of(std::string_view canonical) {
  for (const ToolAlias& row : TOOL_ALIASES)
    if (row.canonical == canonical) return row.alias;
  return std::nullopt;
}

std::optional<std::string_view> canonical_of(std::string_view alias) {
  for (const ToolAlias& row : TOOL_ALIASES)
    if (row.alias == alias) return row.canonical;
  return std::nullopt;
}

std::string alias_text(std::string_view s, bool on) {
  if (!on || s.empty()) return std::string(s);
  static const core::Regex pattern(tool_alias_pattern());
  // The dereference relies on group 1 being a canonical name, which holds as long as the pattern
  // and alias_of use the same table.
  return pattern.sub(s, [](const core::Match& m) { return std::string(*alias_of(m.group(1))); });
}

std::string_view canon_tool(std::string_view name, bool on) {
  if (!on) return name;
  return canonical_of(name).value_or(name);
}

namespace {

core::Json alias_value(const core::Json& obj, bool on) {
  if (obj.is_string()) return alias_text(obj.get_ref<const std::string&>(), on);
  if (obj.is_array()) {
    core::DepthGuard guard;
    core::Json out = core::Json::array();
    for (const core::Json& item : obj) out.push_back(alias_value(item, on));
    return out;
  }
  if (!obj.is_object()) return obj;
  core::DepthGuard guard;
  core::Json out = core::Json::object();
  // Only values are aliased; keys stay as they are.
  for (const auto& [key, value] : obj.items()) out[key] = alias_value(value, on);
  // The tool's own name is aliased only when it is a whole canonical name.
  auto name = obj.find("name");
  if (name != obj.end() && name->is_string()) {
    // Read from obj, not out, where the text may already be aliased. With aliasing on, "profile
    // report" first becomes "symbol_overview report" and is put back here.
    const std::string& given = name->get_ref<const std::string&>();
    out["name"] = std::string(alias_of(given).value_or(given));
  }
  return out;
}

}  // namespace

core::Json alias_schema(const core::Json& obj, bool on) { return alias_value(obj, on); }

core::Json tool_alias_map() {
  core::Json out = core::Json::object();
  for (const ToolAlias& row : TOOL_ALIASES) out[std::string(row.canonical)] = row.alias;
  return out;
}

core::Json tool_alias_back_map() {
  core::Json out = core::Json::object();
  for (const ToolAlias& row : TOOL_ALIASES) out[std::string(row.alias)] = row.canonical;
  return out;
}

}  // namespace colloquy::settings
