#include "colloquy/index/files.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "colloquy/index/checks.h"
#include "colloquy/index/rows.h"
#include "colloquy/index/spread.h"
#include "core/errors.h"

namespace colloquy::index {

namespace {

bool is_unresolved(const Json& entry) {
  const Json* kind = optional(entry, "kind");
  return is_text(kind, "unknown") || is_text(kind, "unresolved");
}

// s with every `from` character written as `to`.
std::string replace_char(std::string_view s, char from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == from) out.append(to);
    else out.push_back(c);
  }
  return out;
}

// Whether an unresolved entry makes a row (its name a text).
const Json& checked_unresolved(const Json& entry) {
  text(required(entry, "name"), "an external call's name");
  return entry;
}

Json unresolved_row(const std::string& scope, const Json& entry) {
  const std::string& name = text(required(entry, "name"), "an external call's name");
  Json row = Json::object();
  const Json* supposed = optional(entry, "supposed");
  row["supposed"] = supposed ? *supposed : Json(replace_char(name, '.', "::"));
  row["in"] = scope;
  const Json* line = optional(entry, "line");
  row["line"] = line ? *line : Json();
  const Json* reason = optional(entry, "reason");
  row["reason"] = reason ? *reason : Json("unrecorded");
  if (const Json* candidates = optional(entry, "candidates")) row["candidates"] = *candidates;
  return row;
}

std::string file_of_scope(const std::string& scope) { return scope.substr(0, scope.find("::")); }

const RowList& file_records(const CodeIndex& ix) { return ix.map.files; }

void build_file_lines(CodeIndex& ix) {
  for (const Json& rec : file_records(ix)) {
    const Json* lines = optional(rec, "line_count");
    ix.file_lines.set(rec.at("path").get<std::string>(), lines ? *lines : Json());
  }
}

void build_file_language(CodeIndex& ix) {
  for (const Json& rec : file_records(ix)) {
    const Json* language = optional(rec, "language");
    if (language == nullptr || !language->is_string() || language->get_ref<const std::string&>().empty()) continue;
    ix.file_language.set(rec.at("path").get<std::string>(), language->get<std::string>());
  }
}

Json symbol_rows(const CodeIndex& ix, const IdList& children) {
  Json rows = Json::array();
  for (const std::string& id : children) {
    const auto kind = ix.node(id)->member("symbolKind");
    rows.push_back(Json{{"id", id}, {"symbolKind", kind ? kind->json() : Json()}, {"line_span", span(ix, id)}});
  }
  return rows;
}

Json sorted_names(PackedView names) {
  std::vector<std::string> keys;
  names.each_member([&](std::string_view key, PackedView) { keys.emplace_back(key); });
  std::sort(keys.begin(), keys.end());
  return Json(keys);
}

Json file_meta(const CodeIndex& ix, const Json& rec) {
  const std::string& path = rec.at("path").get_ref<const std::string&>();
  Json meta = Json::object();
  meta["path"] = path;
  const Json* language = optional(rec, "language");
  meta["language"] = language ? *language : Json();
  const Json* lines = optional(rec, "line_count");
  meta["line_count"] = lines ? *lines : Json();
  if (const Json* doc = optional(rec, "docstring")) meta["docstring"] = *doc;
  const std::string module = path + "::<module>";
  const IdList* children = ix.children_of.find(module);
  if (children != nullptr && !children->empty()) meta["symbols"] = symbol_rows(ix, *children);
  if (const std::string* scope = ix.module_defs.find(path)) {
    const PackedView names = *ix.map.defs.find(*scope);
    if (!names.empty()) meta["constants"] = sorted_names(names);
  }
  return meta;
}

// Each file's meta is made and packed in its slot by ranges of files, side
// by side.
void build_files_meta(CodeIndex& ix) {
  const RowList& files = file_records(ix);
  ix.files_meta.resize(files.size());
  each_in_ranges(files.size(), 64, [&](std::size_t i) { ix.files_meta[i] = Packed(file_meta(ix, files[i])); });
}

std::string_view last_component(std::string_view path) {
  const std::size_t at = path.rfind('/');
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

}  // namespace

// The module nodes are found by ranges of the node table side by side; the
// table takes them in node order.
void build_module_ids(CodeIndex& ix) {
  const PackedRows& symbols = ix.map.symbols;
  std::vector<std::optional<std::string_view>> paths(symbols.size());
  each_in_ranges(paths.size(), 1024, [&](std::size_t i) {
    const PackedView node = symbols[i];
    // A missing key fails here as in the children's step, which is reported first.
    const auto category = node.member("UI_category");
    if (!category) throw core::KeyError("UI_category");
    if (!category->is_text("module")) return;
    const auto at = node.member("path");
    if (!at) throw core::KeyError("path");
    if (!at->is_string()) text(at->json(), "a module node's path");  // fails as the check fails
    paths[i] = at->text();
  });
  OrderedMap<std::string, std::vector<HeldText>> by_name;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i]) continue;
    const std::string path(*paths[i]);
    const HeldText id = symbols.key_at(i);
    ix.module_id_by_path.set(path, id);
    ix.module_id_by_path.set(replace_char(path, '\\', "/"), id);
    ix.module_id_by_path.set(replace_char(path, '/', "\\"), id);
    by_name[std::string(last_component(path))].push_back(id);
  }
  for (const auto& [name, ids] : by_name)
    if (ids.size() == 1 && !ix.module_id_by_path.contains(name)) ix.module_id_by_path.set(name, ids.front());
}

namespace {

// Whether an external call entry is unresolved; the checks (and their
// errors) of is_unresolved and checked_unresolved, read off the packed entry.
bool unresolved_entry(PackedView entry) {
  const auto kind = entry.is_object() ? entry.member("kind") : std::nullopt;
  const bool plain = entry.is_object() && (!kind || kind->is_string());
  if (!plain) {
    const Json whole = entry.json();
    return is_unresolved(record(whole, "an external call entry")) && (checked_unresolved(whole), true);
  }
  if (!kind || !(kind->text() == "unknown" || kind->text() == "unresolved")) return false;
  const auto name = entry.member("name");
  if (!name || !name->is_string()) checked_unresolved(entry.json());
  return true;
}

}  // namespace

void build_unlisted_calls(CodeIndex& ix) {
  const PackedRows& calls = ix.map.external_calls;
  // The unresolved entries are found by ranges of scopes side by side; the
  // table takes them in scope order.
  std::vector<std::vector<PackedView>> found(calls.size());
  each_in_ranges(calls.size(), 256, [&](std::size_t i) {
    calls.rows.entry(i)->packed.view().each_item([&](PackedView entry) {
      if (unresolved_entry(entry)) found[i].push_back(entry);
    });
  });
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].empty()) continue;
    const std::string& scope = calls.rows.entry(i)->key;
    std::vector<UnlistedCall>& rows = ix.unlisted_calls[file_of_scope(scope)];
    for (const PackedView entry : found[i]) rows.push_back(UnlistedCall{&scope, entry});
  }
}

// Read off the packed entry where its name is a text (the entry is not made
// whole: its other fields, the call's arguments among them, are not read).
Json unlisted_row(const UnlistedCall& call) {
  const PackedView entry = call.entry;
  const auto name = entry.is_object() ? entry.member("name") : std::nullopt;
  if (!name || !name->is_string()) return unresolved_row(*call.scope, entry.json());  // fails as it does
  Json row = Json::object();
  const auto supposed = entry.member("supposed");
  row["supposed"] = supposed ? supposed->json() : Json(replace_char(name->text(), '.', "::"));
  row["in"] = *call.scope;
  const auto line = entry.member("line");
  row["line"] = line ? line->json() : Json();
  const auto reason = entry.member("reason");
  row["reason"] = reason ? reason->json() : Json("unrecorded");
  if (const auto candidates = entry.member("candidates")) row["candidates"] = candidates->json();
  return row;
}

Json files_meta_value(const CodeIndex& ix) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(ix.files_meta.size());
  for (const Packed& meta : ix.files_meta) out.push_back(meta.view().json());
  return out;
}

void build_file_tables(CodeIndex& ix) {
  build_file_lines(ix);
  build_file_language(ix);
  build_files_meta(ix);
}

}  // namespace colloquy::index
