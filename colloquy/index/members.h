// The index's members over any tree view: the refined map's own values set
// at construction, the core's copy of what its build reads, and the derived
// tables, each made from the core's table of the same name on first access.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colloquy/index/code_index.h"
#include "colloquy/index/files.h"
#include "colloquy/index/record_tables.h"
#include "core/json.h"

namespace colloquy::index {

template <class Tree>
using MemberTable = std::unordered_map<std::string, typename Tree::Value>;

// Every member in declaration order. The derived tables (derived_table and
// skims_full) are made on first access, the others set at construction.
inline constexpr const char* kMembers[] = {
    "enriched", "raw", "skims_full", "nodes", "edges", "third_party", "other_files", "source_root", "_markup",
    "markup_cache", "imports_by_file", "callers_of", "callees_of", "edge_sites", "candidate_edges",
    "candidates_by_caller", "candidate_callers_of", "bases_of", "subclasses_of", "references", "referenced_by",
    "references_out", "children_of", "overridden_by", "dispatch_bases_of", "dispatch_hubs", "dispatch_callers_of",
    "dispatch_callees_of", "defs", "flow", "external_calls", "unlisted_calls", "unindexed", "skipped_dirs",
    "module_defs", "bindings", "binding_names", "file_lines", "file_language", "files_meta", "module_id_by_path",
    "mention_index", "_observed_node_ids",
};

// --- the core's copy: only what its tables read ---------------------------

// A file record without its structure: the core keeps of each import
// record its source and resolved paths (the host side hands the records out).
template <class Tree>
Json file_record(const typename Tree::Value& rec) {
  using Value = typename Tree::Value;
  Json slim = Json(Tree::fields(rec, {"path", "language", "line_count", "docstring"}));
  const Value imports = Tree::field(rec, "imports");
  Json facts = Json::array();  // none when the record has no list
  if (Tree::is_plain_list(imports))
    Tree::each(imports, [&](const Value& i) {
      facts.push_back(Tree::is_map(i) ? Json(Tree::fields(i, {"source", "resolved"})) : Json::object());
    });
  slim["imports"] = std::move(facts);
  return slim;
}

template <class Tree>
Json file_records(const typename Tree::Value& files) {
  using Value = typename Tree::Value;
  if (!Tree::is_list(files)) return Json(Tree::as_json(files));
  Json out = Json::array();
  Tree::each(files, [&](const Value& rec) { out.push_back(file_record<Tree>(rec)); });
  return out;
}

// The core's copy of the refined map: the tables its build reads, reduced
// to what it reads of them; the late tables are null in their places. The
// binding makes the same copy row by row (bind/index/host_rows.h), so that
// an index made after a write can take the rows it shares.
template <class Tree>
Json core_copy(const typename Tree::Value& enriched) {
  Json out = Json::object();
  for (const char* key : {"symbols", "files", "edges", "references", "inheritance", "candidate_edges"}) {
    const typename Tree::Value value = Tree::item(enriched, key);
    const bool files = std::string_view(key) == "files";
    core::append_key(out, key, files ? file_records<Tree>(value) : Json(Tree::as_json(value)));
  }
  for (const char* key : kLateTables) core::append_key(out, key, nullptr);
  const typename Tree::Value flow = Tree::item(enriched, "flow");
  core::append_key(out, "flow", Tree::is_map(flow) ? Json::object() : Json(Tree::as_json(flow)));
  return out;
}

// The late tables whole: the listings and the data-flow walks read every entry.
template <class Tree>
Json late_copy(const typename Tree::Value& enriched) {
  Json out = Json::object();
  for (const char* key : kLateTables) core::append_key(out, key, Json(Tree::as_json(Tree::item(enriched, key))));
  return out;
}

// --- the members set at construction ---------------------------------------

// The refined map's own values. host.parse(data) gives the refined map,
// host.call_edges(data) the call edges and host.path(v) a path of v.
template <class Tree, class Host>
void set_shared_members(MemberTable<Tree>& mb, Host& host, const typename Tree::Value& data,
                        const typename Tree::Value& source_root) {
  using Value = typename Tree::Value;
  const Value enriched = host.parse(data);
  mb["enriched"] = enriched;
  mb["raw"] = data;
  mb["nodes"] = Tree::item(enriched, "symbols");
  mb["edges"] = host.call_edges(data);
  mb["third_party"] = Tree::item(enriched, "third_party");
  mb["other_files"] = Tree::item(enriched, "other_files");
  // the argument, else the map's root when it is a non-empty text, else none
  const Value map_root = Tree::item(enriched, "root");
  if (!Tree::is_none(source_root)) mb["source_root"] = host.path(source_root);
  else if (Tree::is_text(map_root) && Tree::truthy(map_root)) mb["source_root"] = host.path(map_root);
  else mb["source_root"] = Tree::none();
  mb["_markup"] = Tree::none();
  mb["markup_cache"] = Tree::new_map();
  mb["candidate_edges"] = Tree::item(enriched, "candidate_edges");
  mb["references"] = Tree::item(enriched, "references");
}

// A table of id lists.
template <class Tree, class Parts>
typename Tree::Value id_lists(const IdTable& table, Parts& parts) {
  typename Tree::Value out = Tree::new_map();
  std::vector<typename Tree::Value> ids;
  for (const auto& [key, list] : table) {
    for (const std::string& id : list) ids.push_back(parts.id(id));
    Tree::put(out, parts.id(key.str()), Tree::list_of(ids));
  }
  return out;
}

// `binding_names`: each list of bindings' places as a list of their ids.
template <class Tree, class Parts>
typename Tree::Value binding_name_lists(const CodeIndex& index, Parts& parts) {
  typename Tree::Value out = Tree::new_map();
  std::vector<typename Tree::Value> ids;
  for (const auto& [key, places] : index.binding_names) {
    for (const std::uint32_t at : places) ids.push_back(parts.binding(index, at));
    Tree::put(out, parts.lowered(index, key, places.empty() ? 0 : places.front()), Tree::list_of(ids));
  }
  return out;
}

// The members after the outlines: the refined map's late tables, its lists
// of unindexed files and skipped directories (a new empty list for an
// empty one) and the stamped ids.
template <class Tree>
void set_late_members(MemberTable<Tree>& mb) {
  const typename Tree::Value enriched = mb.at("enriched");
  for (const char* key : {"defs", "flow", "external_calls"}) mb[key] = Tree::item(enriched, key);
  for (const char* key : {"unindexed", "skipped_dirs"}) {
    const typename Tree::Value v = Tree::item(enriched, key);
    mb[key] = Tree::truthy(v) ? v : Tree::new_list();
  }
  mb["_observed_node_ids"] = Tree::new_set();
}

// --- the derived tables ----------------------------------------------------

// A core map of values, each a new value; key(text) and text(text) make
// the keys and the text values.
template <class Tree, class Map, class Key, class Text>
typename Tree::Value values_table(const Map& table, Key&& key, Text&& text) {
  typename Tree::Value out = Tree::new_map();
  for (const auto& [k, value] : table) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Json>) Tree::put(out, key(k), Tree::json(value));
    else Tree::put(out, key(k), text(value));
  }
  return out;
}
template <class Tree, class Map>
typename Tree::Value values_table(const Map& table) {
  const auto plain = [](std::string_view t) { return Tree::text(t); };
  return values_table<Tree>(table, plain, plain);
}

// The unresolved calls' rows by file, each row a new value.
template <class Tree, class Parts = NewParts<Tree>>
typename Tree::Value unlisted_lists(const Grouped<UnlistedCall>& table, Parts parts = {}) {
  typename Tree::Value out = Tree::new_map();
  std::vector<typename Tree::Value> items;
  for (const auto& [key, list] : table) {
    for (const UnlistedCall& call : list) items.push_back(parts.unlisted(call));
    Tree::put(out, parts.id(key), Tree::list_of(items));
  }
  return out;
}

// Lists of the host's own records, by their positions in `records`.
template <class Tree, class Table, class Parts>
typename Tree::Value record_lists(const Table& table, const typename Tree::Value& records, Parts& parts) {
  typename Tree::Value out = Tree::new_map();
  std::vector<typename Tree::Value> items;
  for (const auto& [key, positions] : table) {
    for (std::size_t at : positions) items.push_back(Tree::nth(records, at));
    Tree::put(out, parts.id(key), Tree::list_of(items));
  }
  return out;
}

// The mention map: one text per id, shared by every list naming it, and a
// key that is an id's text that id's.
template <class Tree, class Parts = NewParts<Tree>>
typename Tree::Value mention_lists(const MentionIndex& mentions, Parts parts = {}) {
  std::vector<typename Tree::Value> ids, items;
  ids.reserve(mentions.id_count());
  for (std::size_t i = 0; i < mentions.id_count(); ++i) ids.push_back(parts.id(mentions.id(i)));
  typename Tree::Value out = Tree::new_map();
  for (std::size_t k = 0; k < mentions.size(); ++k) {
    const MentionIndex::Entry entry = mentions.entry(k);
    for (std::uint32_t i : entry.ids) items.push_back(ids[i]);
    Tree::put(out, parts.mention(entry.key), Tree::list_of(items));
  }
  return out;
}

// The derived table `name` (not skims_full); records(name) gives the list
// or map of the host's own records it hands out: the refined map's "files"
// or "edges", or the member "candidate_edges", "references" or "defs";
// parts makes the texts and entries it may share (record_tables.h's NewParts).
template <class Tree, class Records, class Parts = NewParts<Tree>>
typename Tree::Value derived_table(const CodeIndex& core, std::string_view name, Records&& records, Parts parts = {}) {
  using Value = typename Tree::Value;
  if (name == "imports_by_file") return imports_by_file<Tree>(core, records("files"), parts);
  if (name == "edge_sites") return edge_sites<Tree>(core, records("edges"), parts);
  if (name == "candidates_by_caller")
    return record_lists<Tree>(core.candidates_by_caller, records("candidate_edges"), parts);
  if (name == "referenced_by") return record_lists<Tree>(core.referenced_by, records("references"), parts);
  if (name == "references_out") return record_lists<Tree>(core.references_out, records("references"), parts);
  if (name == "module_defs") {
    const Value defs = records("defs");
    Value out = Tree::new_map();
    for (const auto& [path, scope] : core.module_defs)
      Tree::put(out, parts.id(path), Tree::item_of(defs, Tree::text(scope)));
    return out;
  }
  if (name == "bindings") return bindings<Tree>(core, records("defs"), parts);
  if (name == "unlisted_calls") return unlisted_lists<Tree>(core.unlisted_calls, parts);
  if (name == "binding_names") return binding_name_lists<Tree>(core, parts);
  if (name == "files_meta") return Tree::json(files_meta_value(core));
  const auto text = [](std::string_view t) { return Tree::text(t); };
  const auto id = [&](std::string_view t) { return parts.id(t); };
  const auto name_of = [&](std::string_view t) { return parts.name(t); };
  if (name == "file_lines") return values_table<Tree>(core.file_lines, id, text);
  if (name == "file_language") return values_table<Tree>(core.file_language, id, name_of);
  if (name == "module_id_by_path") return values_table<Tree>(core.module_id_by_path, id, id);
  if (name == "mention_index") return mention_lists<Tree>(*core.mention_index(), parts);
  if (name == "dispatch_hubs") {
    typename Tree::Value hubs = Tree::new_set();
    for (const std::string& id : core.dispatch_hubs) Tree::add(hubs, parts.id(id));
    return hubs;
  }
  const std::pair<const char*, const IdTable CodeIndex::*> id_tables[] = {
      {"callers_of", &CodeIndex::callers_of},       {"callees_of", &CodeIndex::callees_of},
      {"candidate_callers_of", &CodeIndex::candidate_callers_of}, {"bases_of", &CodeIndex::bases_of},
      {"subclasses_of", &CodeIndex::subclasses_of}, {"children_of", &CodeIndex::children_of},
      {"overridden_by", &CodeIndex::overridden_by},
      {"dispatch_bases_of", &CodeIndex::dispatch_bases_of}, {"dispatch_callers_of", &CodeIndex::dispatch_callers_of},
      {"dispatch_callees_of", &CodeIndex::dispatch_callees_of}};
  for (const auto& [table, of] : id_tables)
    if (name == table) return id_lists<Tree>(core.*of, parts);
  throw std::out_of_range("no member " + std::string(name));
}

// The core's tables that only the derived table `name` is made from (no
// query reads them), taken out of `core` once the host holds that table;
// null when there are none.
inline std::shared_ptr<const void> take_made_sources(CodeIndex& core, std::string_view name) {
  if (name == "files_meta") return std::make_shared<const std::vector<Packed>>(std::exchange(core.files_meta, {}));
  if (name == "references_out")
    return std::make_shared<const decltype(core.references_out)>(std::exchange(core.references_out, {}));
  if (name == "candidates_by_caller")
    return std::make_shared<const Grouped<std::size_t>>(std::exchange(core.candidates_by_caller, {}));
  return nullptr;
}

}  // namespace colloquy::index
