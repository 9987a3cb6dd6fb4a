// The tool-description gate: directive fragments cut from the descriptions
// of the tools it lists, unless the philosophy switch keeps them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace colloquy::settings {

// Tool name -> its fragments, both in table order (17 tools, 23 fragments).
using StripTable = std::vector<std::pair<std::string_view, std::vector<std::string_view>>>;
const StripTable& philosophy_strips();

// The table as a map of tool name -> list of fragments.
core::Json philosophy_strip_map();

// The tool's fragments, or nullptr when it has none.
const std::vector<std::string_view>* strips_for(std::string_view tool);

// Each fragment's every occurrence becomes one space, then the whitespace
// is collapsed (runs to one space, both ends trimmed).
std::string gate_description(std::string_view description, const std::vector<std::string_view>& fragments);

// A tool record's description after the gate, or nullopt when the gate
// leaves it as it is (the gate on, or no fragments listed for the tool). A
// record without "name", or a listed one without "description", raises
// KeyError.
std::optional<std::string> gated_description(const core::Json& tool, bool enabled);

// The gate over a list of tool records, in place (the gate off, i.e.
// `enabled` false, cuts). A record without "name", or a listed one without
// "description", raises KeyError. Over any tree view
// (colloquy/settings/json_tree.h).
template <class Tree>
void apply_gate(typename Tree::Value& tools, bool enabled) {
  Tree::each_mut(tools, [&](typename Tree::Value& tool) {
    if (auto description = gated_description(Tree::fields(tool, {"name", "description"}), enabled))
      Tree::set(tool, "description", Tree::text(*description));
  });
}
void apply_gate(core::Json& tools, bool enabled);

}  // namespace colloquy::settings
