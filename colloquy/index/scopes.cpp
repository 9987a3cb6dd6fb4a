/*
 * Works out which scopes a query covers and reads the fields of a call row that listings need. In
 * scope_ids_for the order of the tests decides the outcome: a module id returns early, an id with
 * calls of its own stands alone, and only an id without them is replaced by its child functions,
 * or by itself when it has none.
 */
#include "colloquy/index/scopes.h"

#include <algorithm>

#include "colloquy/index/checks.h"

namespace colloquy::index {

namespace {

constexpr std::string_view kModule = "::<module>";

// An empty list counts as no entries, so such an id still falls back to its children.
bool has_own_entries(const PackedRows& calls, const std::string& sid) {
  const auto it = calls.find(sid);
  return it && it->is_array() && !it->empty();
}

bool is_function(const CodeIndex& ix, const std::string& id) {
  const auto node = ix.node(id);
  const auto category = node ? node->member("UI_category") : std::nullopt;
  return category && category->is_text("function");
}

}  // namespace

bool is_module_id(std::string_view id) {
  return id.size() >= kModule.size() && id.substr(id.size() - kModule.size()) == kModule;
}

std::string file_of_id(std::string_view id) { return std::string(id.substr(0, id.find("::"))); }

std::vector<std::string> scope_ids_for(const CodeIndex& ix, const std::string& sid) {
  const PackedRows& calls = ix.map.external_calls;
  std::vector<std::string> out;
  if (is_module_id(sid)) {
    // For "a/b.py::<module>" this leaves "a/b.py", which file_of_id also gives for "a/b.py::f";
    // when no scope matches, the result is empty, not the id itself.
    const std::string path = sid.substr(0, sid.rfind("::"));
    for (auto it = calls.begin(); it != calls.end(); ++it)
      if (file_of_id(it.key()) == path) out.push_back(it.key());
    std::sort(out.begin(), out.end());
    return out;
  }
  if (!has_own_entries(calls, sid)) {
    if (const auto* children = ix.children_of.find(sid))
      for (const std::string& child : *children)
        if (is_function(ix, child)) out.push_back(child);
    if (!out.empty()) return out;
  }
  return {sid};
}

std::int64_t line_key(const Json& row) {
  const Json* line = optional(row, "line");
  if (line == nullptr || !line->is_number_integer()) return 0;
  return line->get<std::int64_t>();
}

bool is_unresolved_row(const Json& row) { return is_text(optional(row, "kind"), "unresolved"); }

}  // namespace colloquy::index
