// Provider schema shapes and the key argument of a tool call.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

namespace colloquy::settings {

// The tool-input keys that name a call, in the order that decides between them.
inline constexpr std::array<std::string_view, 8> KEY_ARG_FIELDS{
    "name_or_id", "from_name_or_id", "path", "query", "pattern", "command", "topic", "names"};
inline constexpr std::size_t kKeyArgMaxChars = 50;

// The OpenAI function-tool wrapper's keys.
inline constexpr std::string_view kOpenAIType = "type";
inline constexpr std::string_view kOpenAIFunction = "function";
inline constexpr std::string_view kOpenAIParameters = "parameters";

// The host's str() of a value: a string as itself, everything else as its
// repr (strings inside in their quoted form).
std::string host_str(const core::Json& v);

// KEY_ARG_FIELDS as a list.
core::Json key_arg_field_list();

// The first non-blank value of KEY_ARG_FIELDS, in its host str() form, cut
// at 50 characters; "" for a non-map or when no field yields one.
std::string key_arg(const core::Json& tool_input);

// key_arg of a tool input read through any tree view: only the listed keys
// are read, each value there and not null as the view's core value of it
// (colloquy/settings/json_tree.h).
template <class Tree>
std::string key_arg_of(const typename Tree::Value& tool_input) {
  if (!Tree::is_map(tool_input)) return std::string();
  core::Json picked = core::Json::object();
  for (std::string_view field : KEY_ARG_FIELDS) {
    const typename Tree::Value value = Tree::find(tool_input, field);
    if (!Tree::is_present(value)) continue;
    if (core::Json read = Tree::core_or_shown(value); !read.is_null()) picked[std::string(field)] = std::move(read);
  }
  return key_arg(picked);
}

// New wrapper maps {"type": "function", "function": {name, description,
// parameters}}, parameters being the tool's input_schema itself; a missing
// key raises KeyError. Over any tree view (colloquy/settings/json_tree.h).
template <class Tree>
typename Tree::Value openai_tools(const typename Tree::Value& tools) {
  typename Tree::Value out = Tree::new_list();
  Tree::each(tools, [&](const typename Tree::Value& tool) {
    typename Tree::Value function = Tree::new_map();
    Tree::set(function, "name", Tree::item(tool, "name"));
    Tree::set(function, "description", Tree::item(tool, "description"));
    Tree::set(function, kOpenAIParameters, Tree::item(tool, "input_schema"));
    typename Tree::Value wrapper = Tree::new_map();
    Tree::set(wrapper, kOpenAIType, Tree::text("function"));
    Tree::set(wrapper, kOpenAIFunction, function);
    Tree::append(out, wrapper);
  });
  return out;
}
core::Json anthropic_tools_to_openai(const core::Json& tools);

}  // namespace colloquy::settings
