/*
 * Turns a node id into the short row that listings show, and into the text of its line range. Both
 * entry points fetch the node's record first and throw KeyError for an unknown id; brief then
 * calls span, so it also fails on a record without start_line. The caller and reference counts
 * come from other tables of the index, not from the record.
 */
#include "colloquy/index/rows.h"

#include <cstdint>

#include "colloquy/index/checks.h"
#include "core/errors.h"

namespace colloquy::index {

namespace {

PackedView node_of(const CodeIndex& ix, const std::string& id) {
  const auto node = ix.node(id);
  if (!node) throw core::KeyError(id);
  return *node;
}

// The value under key (KeyError when absent).
PackedView required_member(PackedView node, const char* key) {
  const auto v = node.member(key);
  if (!v) throw core::KeyError(key);
  return *v;
}

// An integer line value; null, 0 and non-integers read as absent.
std::int64_t line_of(const std::optional<PackedView>& v) {
  if (!v) return 0;
  const Json::value_t t = v->type();
  if (t != Json::value_t::number_integer && t != Json::value_t::number_unsigned) return 0;
  return v->json().get<std::int64_t>();
}

// One integer test is enough here, as nlohmann's is_number_integer also holds for unsigned values;
// the type tags compared above need both.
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
std::int64_t module_lines(const CodeIndex& ix, PackedView node) {
  const auto kind = node.member("symbolKind");
  if (!kind || !kind->is_text("Module")) return 0;
  const auto path = node.member("path");
  if (!path || !path->is_string()) return 0;
  return line_of(ix.file_lines.find(path->text()));
}

}  // namespace

std::string span(const CodeIndex& ix, const std::string& id) {
  const PackedView node = node_of(ix, id);
  std::int64_t start = line_of(required_member(node, "start_line"));
  if (start == 0) start = 1;
  // An end that is missing or not after the start falls through: 12 and 40 give "12-40", 12 alone
  // gives "12-", and a module without an end in a file of 300 lines gives "1-300".
  const std::int64_t end = line_of(node.member("end_line"));
  if (end != 0 && end > start) return std::to_string(start) + "-" + std::to_string(end);
  if (const std::int64_t lines = module_lines(ix, node); lines != 0) return "1-" + std::to_string(lines);
  return std::to_string(start) + "-";
}

Json brief(const CodeIndex& ix, const std::string& id) {
  const PackedView node = node_of(ix, id);
  Json row = Json::object();
  row["id"] = id;
  row["label"] = required_member(node, "label").json();
  const auto kind = node.member("symbolKind");
  // Optional, unlike label and path: without it the key stays in the row as null.
  row["symbolKind"] = kind ? kind->json() : Json();
  row["path"] = required_member(node, "path").json();
  row["line_span"] = span(ix, id);
  row["called_by"] = count(ix.callers_of, id);
  row["refs"] = count(ix.referenced_by, id);
  if (std::optional<Json> observed = ix.observed_of(id, node)) row["observed"] = std::move(*observed);
  return row;
}

}  // namespace colloquy::index
