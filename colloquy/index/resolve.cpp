#include "colloquy/index/resolve.h"

#include "colloquy/index/rows.h"
#include "core/quote.h"
#include "core/unicode.h"

namespace colloquy::index {

// Interim order until the full ladder lands: exact id, exact label, label
// substring (lower-cased), file path.
std::vector<std::string> resolve(const CodeIndex& ix, const std::string& name_or_id) {
  if (ix.nodes.count(name_or_id) != 0) return {name_or_id};
  const std::string q = core::text::lower_full(name_or_id);
  std::vector<std::string> exact, partial;
  for (const std::string& id : ix.node_order) {
    const Json* node = ix.node(id);
    if (node == nullptr || !node->is_object()) continue;
    auto it = node->find("label");
    if (it == node->end() || !it->is_string()) continue;
    const std::string label = core::text::lower_full(it->get<std::string>());
    if (label == q) exact.push_back(id);
    else if (label.find(q) != std::string::npos) partial.push_back(id);
  }
  if (!exact.empty()) return exact;
  if (!partial.empty()) return partial;
  if (const std::string* mod = ix.module_id_by_path.find(name_or_id)) return {*mod};
  return {};
}

Json resolve_one(const CodeIndex& ix, const std::string& name_or_id) {
  const std::vector<std::string> ids = resolve(ix, name_or_id);
  if (ids.empty()) return Json();
  if (ids.size() == 1) return brief(ix, ids.front());
  Json rows = Json::array();
  for (std::size_t i = 0; i < ids.size() && i < 20; ++i) rows.push_back(brief(ix, ids[i]));
  Json out = Json::object();
  out["ambiguous"] = std::move(rows);
  return out;
}

std::optional<std::string> resolve_line_locator(const CodeIndex&, const std::string&) { return std::nullopt; }

Json no_symbol_matching(const std::string& name) {
  Json out = Json::object();
  out["error"] = "no symbol matching " + core::text::quoted(name);
  return out;
}

bool is_single(const Json& resolved) { return resolved.is_object() && !resolved.contains("ambiguous"); }

}  // namespace colloquy::index
