#include "colloquy/settings/provider.h"

#include "colloquy/settings/json_tree.h"

#include "core/depth.h"
#include "core/errors.h"
#include "core/quote.h"
#include "core/text.h"

namespace colloquy::settings {

namespace {

std::string repr(const core::Json& v);

std::string joined(const core::Json& items, std::string_view open, std::string_view close) {
  core::DepthGuard guard;
  std::string out(open);
  bool first = true;
  for (const core::Json& item : items) {
    if (!first) out += ", ";
    first = false;
    out += repr(item);
  }
  return out + std::string(close);
}

std::string repr(const core::Json& v) {
  if (core::is_tuple(v)) {
    const core::Json& items = core::tagged_items(v);
    if (items.size() != 1) return joined(items, "(", ")");
    std::string one = "(";
    one += repr(items[0]);
    return one += ",)";
  }
  if (core::is_set(v)) {
    const core::Json& items = core::tagged_items(v);
    return items.empty() ? "set()" : joined(items, "{", "}");
  }
  switch (v.type()) {
    case core::Json::value_t::null: return "None";
    case core::Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case core::Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case core::Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case core::Json::value_t::number_float: return core::float_repr(v.get<double>());
    case core::Json::value_t::string: return core::text::quoted(v.get_ref<const std::string&>());
    case core::Json::value_t::array: return joined(v, "[", "]");
    case core::Json::value_t::object: {
      core::DepthGuard guard;
      std::string out = "{";
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += core::text::quoted(key);
        out += ": ";
        out += repr(value);
      }
      return out + "}";
    }
    default: return "";
  }
}

}  // namespace

std::string host_str(const core::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return repr(v);
}

std::string key_arg(const core::Json& tool_input) {
  if (!tool_input.is_object() || core::is_tuple(tool_input) || core::is_set(tool_input)) return "";
  for (std::string_view field : KEY_ARG_FIELDS) {
    auto it = tool_input.find(field);
    if (it == tool_input.end() || !core::truthy(*it)) continue;
    return core::text::cap_cut(host_str(*it), kKeyArgMaxChars);
  }
  return "";
}

core::Json anthropic_tools_to_openai(const core::Json& tools) { return openai_tools<JsonTree>(tools); }

core::Json key_arg_field_list() {
  core::Json out = core::Json::array();
  for (std::string_view field : KEY_ARG_FIELDS) out.push_back(field);
  return out;
}

}  // namespace colloquy::settings
