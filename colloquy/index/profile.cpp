/*
 * Answers a profile request with one card built from the index's tables. A name that is exactly a
 * binding id goes to the binding's own profile; other text is resolved, and no match or several
 * matches end the call with the resolver's answer. For a single symbol, its node record gives the
 * identity part, and the call, definition and reference tables give what it does and what depends
 * on it. Lists are cut to fixed caps with no mark of the cut, and empty sections are left off the
 * card.
 */
#include "colloquy/index/profile.h"

#include <set>
#include <string_view>
#include <vector>

#include "colloquy/index/binding_queries.h"
#include "colloquy/index/callers.h"
#include "colloquy/index/checks.h"
#include "colloquy/index/flow_back.h"
#include "colloquy/index/resolve.h"
#include "core/text.h"

namespace colloquy::index {

namespace {

constexpr std::size_t kCalls = 30, kDefines = 30, kCallers = 20, kDispatch = 12, kOverrides = 12, kHolders = 8;
constexpr std::size_t kDocChars = 140;

// Present, and neither null nor an empty text, list or map.
const Json* non_empty(const Json& node, const char* key) {
  const Json* v = optional(node, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if ((v->is_string() || v->is_array() || v->is_object()) && v->empty()) return nullptr;
  // The JSON library's empty() is false for every string, so an empty text needs this test of its
  // own.
  if (v->is_string() && v->get_ref<const std::string&>().empty()) return nullptr;
  return v;
}

// A missing key becomes an explicit null, so the fields filled through this stay in the output.
Json value_or_null(const Json& node, const char* key) {
  const Json* v = optional(node, key);
  return v == nullptr ? Json() : *v;
}

Json symbol_map(const std::string& id, const Json& node) {
  Json out = Json::object();
  out["id"] = id;
  out["symbolKind"] = value_or_null(node, "symbolKind");
  out["line"] = value_or_null(node, "start_line");
  // Parameters stand in only when there is no signature; the two never appear together.
  if (const Json* sig = non_empty(node, "signature")) out["signature"] = *sig;
  else if (const Json* params = non_empty(node, "parameters")) out["parameters"] = *params;
  if (const Json* decorators = non_empty(node, "decorators")) out["decorators"] = *decorators;
  if (const Json* doc = non_empty(node, "docstring")) {
    if (!doc->is_string()) {
      out["docstring"] = *doc;
    } else {
      // With no newline, find gives npos and substr keeps the whole text.
      std::string_view text = doc->get_ref<const std::string&>();
      out["docstring"] = core::text::cap_cut(text.substr(0, text.find('\n')), kDocChars);
    }
  }
  return out;
}

// Keeps the table's order and any repeats; a null list, meaning the id has no entry, gives an
// empty array.
Json short_names(const IdList* ids, std::size_t cap) {
  Json out = Json::array();
  if (ids == nullptr) return out;
  for (std::size_t i = 0; i < ids->size() && i < cap; ++i) out.push_back(std::string(short_id((*ids)[i])));
  return out;
}

Json does_map(const CodeIndex& ix, const std::string& id) {
  Json calls = Json::array();
  // The set sorts the callees and merges ids that share a short form, so such callees take one
  // place under the cap.
  std::set<std::string> callees;
  if (const IdList* ids = ix.callees_of.find(id))
    for (const std::string& callee : *ids) callees.emplace(short_id(callee));
  for (const std::string& name : callees) calls.push_back(name);
  if (const auto it = ix.map.external_calls.find(id); it && it->is_array())
    it->each_item([&](PackedView entry) {
      // A named local keeps the record alive while its "name" is read by reference.
      const Json whole = entry.json();
      calls.push_back(required(record(whole, "an external call"), "name"));
    });
  Json out = Json::object();
  if (!calls.empty()) {
    // The cap covers both kinds together, and external calls come last, so they are cut first: 28
    // callees and 5 external calls leave 28 and 2.
    if (calls.size() > kCalls) calls.erase(calls.begin() + kCalls, calls.end());
    out["calls"] = std::move(calls);
  }
  if (const auto it = ix.map.defs.find(id); it && it->is_object() && !it->empty()) {
    Json names = Json::array();
    it->each_member([&](std::string_view name, PackedView) {
      // The visit still runs over the remaining members once the cap is reached; it just adds no
      // more.
      if (names.size() < kDefines) names.push_back(std::string(name));
    });
    out["defines"] = std::move(names);
  }
  return out;
}

Json affects_map(const CodeIndex& ix, const std::string& id) {
  Json out = Json::object();
  const auto put = [&](const char* key, const IdTable& table, std::size_t cap) {
    Json names = short_names(table.find(id), cap);
    if (!names.empty()) out[key] = std::move(names);
  };
  put("callers", ix.callers_of, kCallers);
  put("possible_callers_via_dispatch", ix.dispatch_callers_of, kDispatch);
  put("overridden_by", ix.overridden_by, kOverrides);
  // The table holds positions in the reference records, not ids, so each row is read from its
  // record.
  if (const std::vector<std::size_t>* refs = ix.referenced_by.find(id); refs != nullptr && !refs->empty()) {
    const PackedList& records = ix.map.references;
    Json held = Json::array();
    for (std::size_t i = 0; i < refs->size() && i < kHolders; ++i) {
      const Json rec = records.at((*refs)[i]).json();
      Json row = Json::object();
      row["scope"] = std::string(short_id(required(rec, "scope").get_ref<const std::string&>()));
      row["kind"] = value_or_null(rec, "kind");
      held.push_back(std::move(row));
    }
    out["held_by"] = std::move(held);
  }
  return out;
}

}  // namespace

Json profile(const CodeIndex& ix, FlowSources& sources, const std::string& name_or_id, const std::string& more) {
  if (exact_binding(ix, name_or_id) != nullptr) return binding_profile(ix, sources, name_or_id, more);
  Json found = resolve_one(ix, name_or_id);
  if (found.is_null()) return no_symbol_matching(name_or_id);
  if (!is_single(found)) return found;
  const std::string id = found.at("id").get<std::string>();
  static const Json kNoRecord = Json::object();
  // Must outlive `node`, which refers into it; a missing or non-object record falls back to the
  // static empty object, leaving a card with null kind and line.
  const std::optional<Json> record_value = ix.node_value(id);
  const Json* record = record_value ? &*record_value : nullptr;
  const Json& node = record != nullptr && record->is_object() ? *record : kNoRecord;
  Json card = Json::object();
  card["symbol"] = symbol_map(id, node);
  if (Json does = does_map(ix, id); !does.empty()) card["does"] = std::move(does);
  if (Json affects = affects_map(ix, id); !affects.empty()) card["affects"] = std::move(affects);
  if (non_empty(node, "parameters") != nullptr)
    if (Json feeds = backflow_feeds(ix, id); feeds.is_object() && !feeds.empty()) card["fed_by"] = std::move(feeds);
  card["more"] = more;
  return card;
}

}  // namespace colloquy::index
