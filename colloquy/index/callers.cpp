/*
 * Builds the one-hop caller answer for a symbol. get_callers resolves the name, then fills the
 * record from separate index tables: proven callers, callers of a base method that may dispatch
 * here, and overrides. Bases listed as hubs are named in the dispatch note instead of having their
 * callers explained. The dispatch and override sections are left out when their lists are empty.
 */
#include "colloquy/index/callers.h"

#include <algorithm>
#include <set>
#include <vector>

#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"

namespace colloquy::index {

namespace {

constexpr std::size_t kListed = 20;  // possible callers and overrides shown

const IdList& ids_or_none(const IdTable& table, const std::string& key) {
  // Static, so the returned reference stays valid after the call when the table does not hold the
  // key.
  static const IdList kNone;
  const IdList* list = table.find(key);
  return list == nullptr ? kNone : *list;
}

std::string joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The possible-callers sentence: every base, by its distinct short names.
std::string possible_callers_sentence(const IdList& bases) {
  // The set drops repeats and sorts: bases "a.py::Base::run" and "b.py::Other::run" yield a single
  // "run". Its views point into bases.
  std::set<std::string_view> distinct;
  for (const std::string& id : bases) distinct.insert(short_id(id));
  return "these call " + joined({distinct.begin(), distinct.end()}) +
         " on a base type -- at runtime that can dispatch to this override, so treat them as callers for "
         "blast radius (possible, not proven)";
}

std::string hub_sentence(const std::vector<std::string_view>& hub_names) {
  return "NOT computed for " + joined(hub_names) +
         " -- too many callers/overrides to be individually meaningful (a framework-wide lifecycle method); "
         "check its callers by hand if this specific override matters.";
}

}  // namespace

// The result is a view into id, so the id's text must outlive it.
std::string_view short_id(std::string_view id) {
  const std::size_t at = id.rfind("::");
  return at == std::string_view::npos ? id : id.substr(at + 2);
}

Json get_callers(const CodeIndex& ix, const std::string& name_or_id) {
  Json target = resolve_one(ix, name_or_id);
  if (target.is_null()) return no_symbol_matching(name_or_id);
  if (!is_single(target)) return target;
  // Copied out, since target is moved into the record just below while sid is still needed for the
  // later lookups.
  const std::string sid = target.at("id").get<std::string>();

  Json out = Json::object();
  out["target"] = std::move(target);
  Json callers = Json::array();
  for (const std::string& id : ids_or_none(ix.callers_of, sid)) callers.push_back(brief(ix, id));
  out["callers"] = std::move(callers);

  const IdList& bases = ids_or_none(ix.dispatch_bases_of, sid);
  std::vector<std::string_view> hub_names;
  for (const std::string& id : bases)
    if (ix.dispatch_hubs.count(id) != 0) hub_names.push_back(short_id(id));

  std::string note;
  const IdList& possible = ids_or_none(ix.dispatch_callers_of, sid);
  if (!possible.empty()) {
    Json rows = Json::array();
    for (std::size_t i = 0; i < possible.size() && i < kListed; ++i) rows.push_back(brief(ix, possible[i]));
    out["possible_callers_via_dispatch"] = std::move(rows);
    note = possible_callers_sentence(bases);
  }
  if (!hub_names.empty()) {
    // Both sentences can apply to one symbol; the space joins them into a single note.
    if (!note.empty()) note += ' ';
    note += hub_sentence(hub_names);
  }
  if (!note.empty()) out["dispatch_note"] = std::move(note);

  const IdList& overrides = ids_or_none(ix.overridden_by, sid);
  if (!overrides.empty()) {
    Json rows = Json::array();
    // The limit counts positions in the list, not rows, so an id that is not a node uses up one of
    // the 20 places.
    for (std::size_t i = 0; i < overrides.size() && i < kListed; ++i)
      if (ix.has_node(overrides[i])) rows.push_back(brief(ix, overrides[i]));
    out["overridden_by"] = std::move(rows);
    out["override_note"] =
        "subclasses override this -- the callers above may dispatch to those overrides at runtime instead of "
        "this body";
  }
  return out;
}

}  // namespace colloquy::index
