// A tool call's arguments, or a result's fields, as the tools read them:
// read once from the host's map, each with its truth, kind and shown text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace colloquy::tools {

// One argument: present in the map, given (a true value), null, a text,
// shown as text (the host's str(); "" for null) and, where read as a line,
// its integer (none when no int() takes it); a list's items shown, one each.
struct ArgValue {
  bool present = false;
  bool given = false;
  bool none = false;
  bool is_text = false;
  std::string text;
  std::optional<std::int64_t> integer;
  bool is_list = false;
  std::vector<std::string> items;
};

class ToolArgs {
 public:
  using Value = ArgValue;
  void set(std::string key, ArgValue value) { values_[std::move(key)] = std::move(value); }
  const ArgValue& get(std::string_view key) const {
    static const ArgValue absent;
    auto it = values_.find(std::string(key));
    return it == values_.end() ? absent : it->second;
  }

 private:
  std::unordered_map<std::string, ArgValue> values_;
};

}  // namespace colloquy::tools
