#include "colloquy/settings/catalogue.h"

#include "colloquy/settings/catalogue_data.h"

namespace colloquy::settings {

// Each list text is parsed once; callers get copies, so no two share a record.

Json chat_tools() {
  static const Json list = core::parse_json(data::kChatTools);
  return list;
}

Json edit_tools() {
  static const Json list = core::parse_json(data::kEditTools);
  return list;
}

Json exec_tools() {
  static const Json list = core::parse_json(data::kExecTools);
  return list;
}

Json escalate_tools() {
  static const Json list = core::parse_json(data::kEscalateTools);
  return list;
}

Json memory_tools(const Json& types) {
  static const Json list = core::parse_json(data::kMemoryTools);
  Json tools = list;
  for (Json& tool : tools)
    if (tool["name"] == "remember") tool["input_schema"]["properties"]["type"]["enum"] = types;
  return tools;
}

}  // namespace colloquy::settings
