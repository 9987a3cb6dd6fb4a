#include "terrain2/assemble/json_fragments.h"

#include <cstdint>
#include <utility>

#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/references.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

namespace {

using core::Json;
namespace rec = rs::records;

const Json::object_t& members(const Json& obj, const char* what) {
  return rec::map_or_empty(&obj, what).get_ref<const Json::object_t&>();
}

const Json::object_t::value_type& member(const Json& obj, std::uint32_t j) {
  return *(obj.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(j));
}

std::vector<SurfaceCall> surface_calls(const Json& entries) {
  std::vector<SurfaceCall> out;
  for (const Json& e : rec::list_or_empty(&entries, "a scope's entries")) {
    const Json* name = rec::get(e, "name");
    if (!name) continue;
    SurfaceCall c;
    if (const Json* kind = rec::get(e, "kind"); kind && kind->is_string()) c.kind = kind->get<std::string>();
    if (!surface_skips_kind(c.kind)) c.name = rec::as_str(*name, "name");
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<SurfaceImport> unresolved_imports(const Json& post) {
  std::vector<SurfaceImport> out;
  for (const Json& imp : rec::list_or_empty(rec::get(post, "imports"), "imports")) {
    const Json* resolved = rec::get(imp, "resolved");
    if (resolved && rec::truthy(*resolved)) continue;
    const Json* intent = rec::get(imp, "local_intent");
    SurfaceImport u;
    u.local_intent = intent && rec::truthy(*intent);
    u.source = rec::need_str(imp, "source");
    if (u.local_intent) u.path = rec::need_str(post, "path");
    out.push_back(std::move(u));
  }
  return out;
}

// A scope several files share: its names folded as the places say.
Json folded_scope(const std::vector<const FileFragment*>& fragments, const MergedScope& scope) {
  Json out = Json::object();
  for (const auto& places : scope.names) {
    const auto& [name, first] = member(member(fragments[places.front().scope.file]->defs, places.front().scope.entry).second,
                                       places.front().name);
    Json& list = append_key(out, name, first);
    for (std::size_t k = 1; k < places.size(); ++k) {
      const auto& p = places[k];
      for (const Json& e : member(member(fragments[p.scope.file]->defs, p.scope.entry).second, p.name).second)
        list.push_back(e);
    }
  }
  return out;
}

}  // namespace

FragmentShape fragment_shape(const FileFragment& f, const Json& post) {
  FragmentShape s;
  for (const auto& e : f.edges) s.edges.push_back(e.key);
  for (const auto& e : f.refs) {
    FragmentShape::Reference r{e.key, {}};
    for (const Json& l : e.value) r.sites.push_back(rec::as_int(l, "line"));
    rs::distinct_lines(r.sites);
    s.refs.push_back(std::move(r));
  }
  for (const auto& [scope, entries] : members(f.external, "external calls"))
    s.external.push_back({scope, surface_calls(entries)});
  for (const auto& [scope, names] : members(f.defs, "defs")) {
    FragmentShape::Scope d{scope, {}};
    for (const auto& n : members(names, "a scope's names")) d.names.push_back(n.first);
    s.defs.push_back(std::move(d));
  }
  for (const auto& e : members(f.flow, "flow")) s.flow.push_back(e.first);
  s.unresolved = unresolved_imports(post);
  return s;
}

void json_sections(const KeptMap& merged, const std::vector<const FileFragment*>& fragments,
                   const std::vector<const Json*>& posts, MapCore& out) {
  const MergedSections& m = merged.sections();
  Json files = Json::array(), edges = Json::array(), references = Json::array();
  for (const Json* p : posts) files.push_back(*p);
  for (const EntryRef e : m.keyed[kEdges]) {
    const auto& entry = fragments[e.file]->edges.entry(e.entry);
    Json row = Json::object();
    append_key(row, "caller", entry.key.first);
    append_key(row, "callee", entry.key.second);
    append_key(row, "sites", entry.value);
    edges.push_back(std::move(row));
  }
  for (const EntryRef e : m.keyed[kRefs]) {
    const auto& r = merged.shapes()[e.file]->refs[e.entry];
    Json row = Json::object();
    append_key(row, "scope", r.key.scope);
    append_key(row, "symbol", r.key.symbol);
    append_key(row, "kind", r.key.kind);
    append_key(row, "sites", Json(r.sites));
    references.push_back(std::move(row));
  }
  Json external = Json::object(), defs = Json::object(), flow = Json::object();
  for (const EntryRef e : m.keyed[kExternal]) {
    const auto& [scope, entries] = member(fragments[e.file]->external, e.entry);
    append_key(external, scope, entries);
  }
  for (const MergedScope& s : m.defs) {
    const auto& [scope, names] = member(fragments[s.first.file]->defs, s.first.entry);
    append_key(defs, scope, s.names.empty() ? names : folded_scope(fragments, s));
  }
  for (const EntryRef e : m.keyed[kFlow]) {
    const auto& [scope, lines] = member(fragments[e.file]->flow, e.entry);
    append_key(flow, scope, lines);
  }
  out.files = std::move(files);
  out.edges = std::move(edges);
  out.references = std::move(references);
  out.external_calls = std::move(external);
  out.defs = std::move(defs);
  out.flow = std::move(flow);
  out.third_party = merged.third_party();
}

}  // namespace terrain2::assemble::incremental
