#include "terrain2/assemble/coupling.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/depth.h"
#include "core/regex.h"
#include "core/text.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/instance_types.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/symbols.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

using core::Json;
namespace rec = rs::records;

namespace {

const std::string kModuleScope = "<module>";

bool is_text(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

void add_tokens(std::string_view text, core::OrderedSet<std::string>& out) {
  if (text.empty()) return;
  IDENT_TOKEN_RE().for_each(text, [&](const core::Match& m) {
    out.insert(m.group(0));
    return true;
  });
}

// The text under an optional key of an entry: absent or null reads as "".
std::string_view optional_text(const Json& entry, const char* key) {
  const Json* v = rec::get(entry, key);
  if (!v || v->is_null()) return {};
  return rec::as_str(*v, key);
}

// Tokens of `key` in every entry of the record's list `list_key`.
void add_list_tokens(const Json& record, const char* list_key, const char* key, core::OrderedSet<std::string>& out) {
  for (const Json& entry : rec::list_or_empty(rec::get(record, list_key), list_key))
    add_tokens(optional_text(entry, key), out);
}

// Tokens of every declared base text, at any depth of the structure tree.
void walk_extends(const Json& items, core::OrderedSet<std::string>& referenced) {
  core::DepthGuard guard;
  for (const Json& item : items) {
    for (const Json& base : rec::list_or_empty(rec::get(item, "extends"), "extends"))
      add_tokens(rec::as_str(base, "a base text"), referenced);
    walk_extends(rec::list_or_empty(rec::get(item, "children"), "children"), referenced);
  }
}

}  // namespace

CouplingMeta file_coupling_meta(const Json& record) {
  // The names resolution registers for this file, from the shared per-file
  // contribution; this also rejects a record that is not a file-pass record.
  rs::SymbolTables tables;
  rs::index_file_symbols(record, tables);

  CouplingMeta meta;
  const Json& scope_defs = rec::map_or_empty(rec::get(record, "_scope_defs"), "_scope_defs");

  for (const auto& e : tables.top_level_by_name) meta.def_names.insert("fn:" + e.key);
  for (const auto& e : tables.top_level_classes_by_name) meta.def_names.insert("cls:" + e.key);
  if (auto it = scope_defs.find(kModuleScope); it != scope_defs.end())
    for (const auto& name : rec::map_or_empty(&*it, "a scope's definitions").items())
      meta.def_names.insert("mod:" + name.key());

  for (const auto& e : tables.members_by_parent_and_name)
    meta.member_names.insert(e.key.first + "|" + e.key.second);

  core::OrderedSet<std::string>& referenced = meta.referenced;
  add_list_tokens(record, "calls", "callee", referenced);
  add_list_tokens(record, "mentions", "name", referenced);
  add_list_tokens(record, "imports", "source", referenced);
  walk_extends(rec::list_or_empty(rec::get(record, "structure"), "structure"), referenced);

  for (const auto& scope : scope_defs.items()) {
    if (scope.key() != kModuleScope) add_tokens(scope.key(), referenced);
    for (const auto& name : rec::map_or_empty(&scope.value(), "a scope's definitions").items()) {
      for (const Json& entry : rec::list_or_empty(&name.value(), "a definition list")) {
        const std::string_view rhs = optional_text(entry, "rhs");
        // A construction types a local by its class whatever the value kind,
        // so the type name goes in whole.
        if (const std::optional<std::string> type = rs::ctor_type_name(core::text::strip(rhs)); type && !type->empty())
          referenced.insert(*type);
        const Json* kind = rec::get(entry, "kind");
        if (kind && (is_text(*kind, "name") || is_text(*kind, "subscript"))) add_tokens(rhs, referenced);
      }
    }
  }

  if (const Json* language = rec::get(record, "language"); language && !language->is_null())
    meta.language = rec::as_str(*language, "language");
  return meta;
}

}  // namespace terrain2::assemble
