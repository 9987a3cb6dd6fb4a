#include "colloquy/index/rows.h"

#include <cstdint>

#include "colloquy/index/checks.h"
#include "core/errors.h"

namespace colloquy::index {

namespace {

const Json& node_of(const CodeIndex& ix, const std::string& id) {
  const Json* node = ix.node(id);
  if (node == nullptr) throw core::KeyError(id);
  return *node;
}

// An integer line value; null, 0 and non-integers read as absent.
std::int64_t line_of(const Json* v) {
  if (v == nullptr || !v->is_number_integer()) return 0;
  return v->get<std::int64_t>();
}

template <typename Table>
std::int64_t count(const Table& table, const std::string& id) {
  const auto* list = table.find(id);
  return list == nullptr ? 0 : static_cast<std::int64_t>(list->size());
}

// The file's line count for a module node's span, 0 when unknown.
std::int64_t module_lines(const CodeIndex& ix, const Json& node) {
  const Json* kind = optional(node, "symbolKind");
  if (!is_text(kind, "Module")) return 0;
  const Json* path = optional(node, "path");
  if (path == nullptr || !path->is_string()) return 0;
  const std::string key = path->get<std::string>();
  return line_of(ix.file_lines.find(key));
}

}  // namespace

std::string span(const CodeIndex& ix, const std::string& id) {
  const Json& node = node_of(ix, id);
  std::int64_t start = line_of(&required(node, "start_line"));
  if (start == 0) start = 1;
  const std::int64_t end = line_of(optional(node, "end_line"));
  if (end != 0 && end > start) return std::to_string(start) + "-" + std::to_string(end);
  if (const std::int64_t lines = module_lines(ix, node); lines != 0) return "1-" + std::to_string(lines);
  return std::to_string(start) + "-";
}

Json brief(const CodeIndex& ix, const std::string& id) {
  const Json& node = node_of(ix, id);
  Json row = Json::object();
  row["id"] = id;
  row["label"] = required(node, "label");
  const Json* kind = optional(node, "symbolKind");
  row["symbolKind"] = kind ? *kind : Json();
  row["path"] = required(node, "path");
  row["line_span"] = span(ix, id);
  row["called_by"] = count(ix.callers_of, id);
  row["refs"] = count(ix.referenced_by, id);
  if (const Json* observed = ix.observed_of(id, node)) row["observed"] = *observed;
  return row;
}

}  // namespace colloquy::index
