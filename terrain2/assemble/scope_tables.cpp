#include "terrain2/assemble/scope_tables.h"

#include "core/depth.h"
#include "core/packed.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/parallel.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/records.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

namespace {

using core::Json;
using namespace records;

constexpr const char* kScaffolding[] = {"_recv_scopes", "_static_fns", "_impl_types"};

void walk_owners(const Json& items, const std::string& path, ScopeOwners& out) {
  core::DepthGuard guard;
  for (const Json& item : list_or_empty(&items, "structure")) {
    std::string id = path + "::" + need_str(item, "qualified_name");
    const std::string& type = need_str(item, "type");
    if (!is_function_kind(type)) {
      const std::string& name = need_str(item, "name");
      out.owner_by_name[name].push_back(id);
    }
    out.real_ids.insert(id);
    if (const Json* children = get(item, "children")) walk_owners(*children, path, out);
  }
}

// Removes `key` from the record and returns its value (null when absent).
Json pop(Json& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end()) return nullptr;
  Json v = std::move(*it);
  r.erase(it);
  return v;
}

// Appends every entry of `from` to `to` (a list), moving them.
void extend(Json& to, Json& from, const char* what) {
  for (Json& e : const_cast<Json&>(list_or_empty(&from, what))) to.push_back(std::move(e));
}

}  // namespace

ScopeOwners scope_owner_tables(const Json& results) {
  ScopeOwners out;
  for (const Json& r : list_or_empty(&results, "results")) {
    const std::string& path = need_str(r, "path");
    if (const Json* structure = get(r, "structure")) walk_owners(*structure, path, out);
  }
  return out;
}

std::string bare_owner_name(std::string_view qual) {
  if (const auto at = qual.rfind("::"); at != std::string_view::npos) qual = qual.substr(at + 2);
  if (const auto dot = qual.rfind('.'); dot != std::string_view::npos) qual = qual.substr(dot + 1);
  return untagged(qual);
}

std::string scope_def_id(std::string_view path, std::string_view qual, const OwnerLookup& owners) {
  std::string key = std::string(path) + "::" + std::string(qual);
  if (qual == "<module>" || owners.is_real(key)) return key;
  if (auto owner = owners.single_owner(bare_owner_name(qual))) return std::move(*owner);
  return key;
}

std::pair<Json, Json> scope_tables_for_file(Json& r, const OwnerLookup& owners) {
  const std::string path = need_str(r, "path");
  Json scope_defs = pop(r, "_scope_defs");
  for (const char* key : kScaffolding) pop(r, key);
  Json scope_flow = pop(r, "_scope_flow");
  core::unpacked(scope_flow);

  assemble::KeyedObject defs;
  for (auto& [qual, names] : const_cast<Json&>(map_or_empty(&scope_defs, "_scope_defs")).items()) {
    const std::string id = scope_def_id(path, qual, owners);
    const bool fresh = defs.find(id) == nullptr;
    Json& by_name = defs.slot(id, Json::object());
    for (auto& [name, entries] : const_cast<Json&>(map_or_empty(&names, "a scope's names")).items()) {
      // Names of one scope key are distinct: only a shared id needs the search.
      auto it = fresh ? by_name.end() : by_name.find(name);
      Json& list = it != by_name.end() ? *it : assemble::append_key(by_name, name, Json::array());
      extend(list, entries, "a name's entries");
    }
  }

  Json flow = Json::object();
  for (auto& [qual, lines] : const_cast<Json&>(map_or_empty(&scope_flow, "_scope_flow")).items())
    assemble::append_key(flow, path + "::" + qual, std::move(lines));
  return {defs.take(), std::move(flow)};
}

std::pair<Json, Json> build_scope_tables(Json& results, unsigned threads) {
  const ScopeOwners owners = scope_owner_tables(results);
  const ScopeOwnersLookup lookup(owners);
  Json& records = const_cast<Json&>(list_or_empty(&results, "results"));
  std::vector<std::pair<Json, Json>> frags(records.size());
  assemble::parallel_for(records.size(), threads,
                         [&](std::size_t i) { frags[i] = scope_tables_for_file(records[i], lookup); });
  assemble::KeyedObject defs, flow;
  for (auto& [frag_defs, frag_flow] : frags) {
    for (auto& [id, names] : frag_defs.items()) {
      if (Json* existing = defs.find(id)) {
        // A re-homed id filled by several files: extend, never replace.
        for (auto& [name, entries] : names.items()) {
          auto it = existing->find(name);
          Json& list = it != existing->end() ? *it : assemble::append_key(*existing, name, Json::array());
          extend(list, entries, "a name's entries");
        }
      } else {
        defs.slot(id, Json::object()) = std::move(names);
      }
    }
    for (auto& [id, lines] : frag_flow.items()) flow.set(id, std::move(lines));
  }
  return {defs.take(), flow.take()};
}

}  // namespace terrain2::assemble
