/*
 * Builds the detailed answer for a query that names a symbol or a binding. definition tries the
 * query as an exact binding id, then through the resolver, and turns to binding names when the
 * resolver finds nothing. The resulting card combines data from the index (nodes, children,
 * references) with data read through CardSources (definition entries, imports, candidates). Shared
 * helpers add the reference section to both kinds of card, and several lists are cut to the limits
 * below.
 */
#include "colloquy/index/cards.h"

#include <unordered_set>

#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/checks.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/unicode.h"
#include "refiner/refiner.h"
#include "terrain2/terrain2.h"

namespace colloquy::index {

namespace {

constexpr std::size_t kHolderRows = 8;
constexpr std::size_t kSiteLines = 5;
constexpr std::size_t kCandidateCallerRows = 8;
constexpr std::size_t kAmbiguousRows = 20;
constexpr std::size_t kBindingValueChars = 60;

// A record's value under key; null when absent or when the record is no map.
Json field(const Json& rec, const char* key) {
  // The result is a copy, so callers need not keep the record alive, and an absent key looks the
  // same as one holding null.
  if (!rec.is_object()) return Json();
  const Json* v = optional(rec, key);
  return v ? *v : Json();
}

// The first n items of a list value (an absent or non-list value reads as empty).
Json first(const Json& list, std::size_t n) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (std::size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
  return out;
}

const Binding& binding_of(const CodeIndex& ix, const std::string& bid) {
  const Binding* b = ix.bindings.find(bid);
  if (b == nullptr) throw core::KeyError(bid);
  return *b;
}

// Holder rows of the references naming `id`, with the count key beside them.
void add_holders(const CodeIndex& ix, const std::string& id, Json& card) {
  const std::vector<std::size_t>* refs = ix.referenced_by.find(id);
  if (refs == nullptr || refs->empty()) return;
  const PackedList& records = ix.map.references;
  Json rows = Json::array();
  for (std::size_t i = 0; i < refs->size() && i < kHolderRows; ++i) {
    // referenced_by holds positions in the map's references list, and a record is unpacked only
    // for the rows shown.
    const Json rec = records[(*refs)[i]].json();
    Json row = Json::object();
    row["scope"] = field(rec, "scope");
    row["kind"] = field(rec, "kind");
    row["lines"] = first(field(rec, "sites"), kSiteLines);
    rows.push_back(std::move(row));
  }
  card["referenced_by"] = std::move(rows);
  // With 11 references the card shows 8 rows and referenced_by_more is 3; with 8 or fewer the key
  // is absent.
  if (refs->size() > kHolderRows) card["referenced_by_more"] = refs->size() - kHolderRows;
}

Json ambiguous(Json rows) {
  Json out = Json::object();
  out["ambiguous"] = std::move(rows);
  return out;
}

// For "a.py::Base::run" this is "a.py"; binding_card falls back on it for a path.
std::string_view before_first_sep(std::string_view id) {
  const std::size_t sep = id.find("::");
  return sep == std::string_view::npos ? id : id.substr(0, sep);
}

Json import_rows(const Json& imports) {
  Json rows = Json::array();
  if (!imports.is_array()) return rows;
  for (const Json& rec : imports) {
    Json row = Json::object();
    // A record that is not an object still yields a row, with a null source, false and an empty
    // list.
    const Json* wildcard = rec.is_object() ? optional(rec, "is_wildcard") : nullptr;
    const Json* resolved = rec.is_object() ? optional(rec, "resolved") : nullptr;
    row["source"] = field(rec, "source");
    row["is_wildcard"] = wildcard ? *wildcard : Json(false);
    row["resolved"] = resolved ? *resolved : Json::array();
    rows.push_back(std::move(row));
  }
  return rows;
}

// Each declared name with a non-empty list -> the rhs of its last entry.
Json declarations(const Json& names) {
  Json out = Json::object();
  if (!names.is_object()) return out;
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (!it->is_array() || it->empty()) continue;
    const Json rhs = field(it->back(), "rhs");
    // A missing or null rhs becomes an empty text. For a name whose entries have rhs "1" and then
    // "2", the result is "2".
    out[it.key()] = rhs.is_null() ? Json("") : rhs;
  }
  return out;
}

Json candidate_row(const CodeIndex& ix, const Json& entry) {
  Json row = Json::object();
  row["name"] = field(entry, "callee_name");
  Json candidates = Json::array();
  const Json ids = field(entry, "candidates");
  // Ids that are not texts or not nodes are dropped, so brief is asked only for ids the index
  // knows.
  if (ids.is_array())
    for (const Json& id : ids)
      if (id.is_string() && ix.has_node(id.get_ref<const std::string&>()))
        candidates.push_back(brief(ix, id.get_ref<const std::string&>()));
  row["candidates"] = std::move(candidates);
  Json lines = Json::array();
  const Json sites = field(entry, "sites");
  if (sites.is_array())
    for (const Json& site : sites) {
      // The limit counts the lines gathered, so a site without a line takes no place.
      if (lines.size() == kSiteLines) break;
      const Json line = field(site, "line");
      if (!line.is_null()) lines.push_back(line);
    }
  row["lines"] = std::move(lines);
  return row;
}

void add_candidates(const CodeIndex& ix, const CardSources& sources, const std::string& id, Json& card) {
  const Json entries = sources.candidate_entries(id);
  if (entries.is_array() && !entries.empty()) {
    Json rows = Json::array();
    for (const Json& entry : entries) rows.push_back(candidate_row(ix, entry));
    card["might_call"] = std::move(rows);
  }
  Json callers = Json::array();
  std::unordered_set<std::string> seen;
  for (const std::string& caller : sources.candidate_callers(id)) {
    if (callers.size() == kCandidateCallerRows) break;
    // A repeated caller, or one that is not a node, is passed over without using up one of the 8
    // rows.
    if (!seen.insert(caller).second || !ix.has_node(caller)) continue;
    callers.push_back(brief(ix, caller));
  }
  if (!callers.empty()) card["might_be_called_by"] = std::move(callers);
}

// Extends the resolver's row rather than starting a new one, so the fields already in it stay in
// the card. The id must name a node, and a node without "group" raises KeyError.
Json definition_card(const CodeIndex& ix, const CardSources& sources, Json card) {
  const std::string id = card["id"].get<std::string>();
  const Json node = *ix.node_value(id);
  card["parent"] = required(node, "group");
  Json children = Json::array();
  if (const IdList* kids = ix.children_of.find(id))
    for (const std::string& kid : *kids) children.push_back(brief(ix, kid));
  card["children"] = std::move(children);
  for (std::string_view name : refiner::kEnrichmentFields) {
    const std::string key(name);
    // Enrichment fields the node lacks are left out of the card rather than set to null.
    if (const Json* v = optional(node, key.c_str())) card[key] = *v;
  }
  const Json* category = optional(node, "UI_category");
  if (is_text(category, "module")) {
    const Json path = field(node, "path");
    // A module gets an imports key in either case; it is an empty list if the node's path is not a
    // text.
    card["imports"] = path.is_string() ? import_rows(sources.file_imports(path.get<std::string>())) : Json::array();
  }
  if (is_text(category, "style")) card["declarations"] = declarations(sources.scope_defs(id));
  add_holders(ix, id, card);
  add_candidates(ix, sources, id, card);
  return card;
}

Json binding_answer(const CodeIndex& ix, const CardSources& sources, const std::string& query,
                    const std::string& note) {
  std::vector<std::string> ids;
  const std::string lowered = core::text::lower_full(query);
  // A match on the whole lower-cased name takes precedence, and the owner shorthand is tried only
  // when that gives no id. One id then yields a full card, while several yield brief rows, at most
  // 20.
  if (const auto named = ix.binding_names.find(lowered)) ids = binding_ids(ix.bindings, *named);
  if (ids.empty()) ids = resolve_binding(ix, query);
  if (ids.empty()) return no_symbol_matching(query);
  if (ids.size() == 1) return binding_card(ix, sources, ids.front(), note);
  Json rows = Json::array();
  for (std::size_t i = 0; i < ids.size() && i < kAmbiguousRows; ++i) rows.push_back(binding_brief(ix, ids[i]));
  return ambiguous(std::move(rows));
}

}  // namespace

Json binding_card(const CodeIndex& ix, const CardSources& sources, const std::string& bid, const std::string& note) {
  const Binding& b = binding_of(ix, bid);
  // Held in a local because scope_node points into it.
  const std::optional<Json> scope_node_value = ix.node_value(b.scope);
  const Json* scope_node = scope_node_value ? &*scope_node_value : nullptr;
  const Json path = scope_node ? field(*scope_node, "path") : Json();
  Json card = Json::object();
  card["id"] = bid;
  card["label"] = b.name.str();
  card["symbolKind"] = "Binding";
  card["scope"] = b.scope.str();
  // If the scope is not a node or has no path, the text before its first "::" stands in:
  // "a.py::Base" gives "a.py".
  card["path"] = path.is_null() ? Json(std::string(before_first_sep(b.scope))) : path;
  Json rows = Json::array();
  const Json seq = sources.binding_seq(b);
  if (seq.is_array())
    for (const Json& entry : seq) {
      Json row = Json::object();
      row["line"] = field(entry, "line");
      row["rhs"] = field(entry, "rhs");
      row["kind"] = field(entry, "kind");
      // The key appears only when aug is truthy, so readers must treat its absence as false.
      if (core::truthy(field(entry, "aug"))) row["augmented"] = true;
      rows.push_back(std::move(row));
    }
  card["assignments"] = std::move(rows);
  card["note"] = note;
  add_holders(ix, bid, card);
  return card;
}

Json definition(const CodeIndex& ix, const CardSources& sources, const std::string& query, const std::string& note) {
  // An exact binding id is tested before the resolver runs, so it wins over a symbol the resolver
  // might find for the same text.
  if (ix.bindings.contains(query)) return binding_card(ix, sources, query, note);
  Json resolved = resolve_one(ix, query);
  // Binding names are searched only after the resolver has found no symbol; an ambiguity among
  // symbols is returned as it is.
  if (resolved.is_null()) return binding_answer(ix, sources, query, note);
  if (!is_single(resolved)) return resolved;
  return definition_card(ix, sources, std::move(resolved));
}

}  // namespace colloquy::index
