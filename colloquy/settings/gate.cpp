/*
 * Cuts listed fragments out of tool descriptions. The flat strip rows are grouped by tool once;
 * gated_description looks a record's name up there and has gate_description do the cutting, while
 * apply_gate writes each result back into the list.
 */
#include "colloquy/settings/gate.h"

#include "colloquy/settings/json_tree.h"

#include "colloquy/settings/catalogue_data.h"
#include "core/errors.h"
#include "core/text.h"

namespace colloquy::settings {

const StripTable& philosophy_strips() {
  // Built on the first call and kept until exit, so the pointers strips_for hands out stay valid.
  static const StripTable table = [] {
    StripTable t;
    for (const data::Strip& row : data::kPhilosophyStrips) {
      // Only the last group is compared, so a tool's rows must be adjacent; split rows would make
      // a second entry that strips_for never reaches.
      if (t.empty() || t.back().first != row.tool) t.emplace_back(row.tool, std::vector<std::string_view>{});
      t.back().second.push_back(row.fragment);
    }
    return t;
  }();
  return table;
}

const std::vector<std::string_view>* strips_for(std::string_view tool) {
  for (const auto& [name, fragments] : philosophy_strips())
    if (name == tool) return fragments.empty() ? nullptr : &fragments;
  return nullptr;
}

std::string gate_description(std::string_view description, const std::vector<std::string_view>& fragments) {
  std::string text(description);
  for (std::string_view fragment : fragments) {
    // An empty fragment would match at the same position forever.
    if (fragment.empty()) continue;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, from)) {
      out.append(text, from, at - from);
      // The space keeps the neighbours apart: cutting "X" from "aXb" gives "a b", not "ab".
      out.push_back(' ');
      from = at + fragment.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  // Collapsing waits until all fragments are cut, so they match the original spacing; it happens
  // even when none was found.
  return core::text::collapse_ws(text);
}

namespace {

const core::Json& required_key(const core::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) throw core::KeyError(key);
  return *it;
}

}  // namespace

std::optional<std::string> gated_description(const core::Json& tool, bool enabled) {
  // Returns before any key is checked, so incomplete records raise nothing when enabled.
  if (enabled) return std::nullopt;
  const core::Json& name = required_key(tool, "name");
  if (!name.is_string()) return std::nullopt;
  const auto* fragments = strips_for(name.get_ref<const std::string&>());
  if (!fragments) return std::nullopt;
  const core::Json& description = required_key(tool, "description");
  if (!description.is_string()) throw core::TypeError("a tool's description must be str");
  return gate_description(description.get_ref<const std::string&>(), *fragments);
}

// The explicit JsonTree argument selects the header's template rather than this overload. If a
// record throws, those before it are already rewritten.
void apply_gate(core::Json& tools, bool enabled) { apply_gate<JsonTree>(tools, enabled); }

core::Json philosophy_strip_map() {
  core::Json out = core::Json::object();
  for (const auto& [tool, fragments] : philosophy_strips()) {
    core::Json& list = out[std::string(tool)] = core::Json::array();
    for (std::string_view fragment : fragments) list.push_back(fragment);
  }
  return out;
}

}  // namespace colloquy::settings
