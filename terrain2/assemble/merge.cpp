#include "terrain2/assemble/merge.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "terrain2/assemble/layer.h"

// Views as keys of the merge's own indexes (the shapes outlive them).
template <>
struct core::KeyTraits<terrain2::resolve::StrTripleView> {
  using View = terrain2::resolve::StrTripleView;
  static View view(const View& k) { return k; }
  static View make(View v) { return v; }
  static std::size_t hash(View v) { return KeyTraits<terrain2::resolve::StrTriple>::hash(v); }
};

namespace terrain2::assemble {

namespace {

core::StrPairView view_of(const core::StrPair& k) { return {k.first, k.second}; }
rs::StrTripleView view_of(const FragmentShape::Reference& r) { return core::KeyTraits<rs::StrTriple>::view(r.key); }
std::string_view view_of(const FragmentShape::External& e) { return e.scope; }
std::string_view view_of(const std::string& k) { return k; }

// The standing entries of one keyed table, in merged order.
template <class View, class Entry>
std::vector<EntryRef> standing(const std::vector<const FragmentShape*>& walk, std::vector<Entry> FragmentShape::*table) {
  std::size_t total = 0;
  for (const FragmentShape* s : walk) total += (s->*table).size();
  core::OrderedMap<View, EntryRef> merged;
  merged.reserve(total);
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const auto& entries = walk[i]->*table;
    for (std::size_t j = 0; j < entries.size(); ++j)
      merged.set(view_of(entries[j]), EntryRef{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
  }
  std::vector<EntryRef> out;
  out.reserve(merged.size());
  for (const auto& e : merged) out.push_back(e.value);
  return out;
}

using Places = std::vector<std::vector<MergedScope::Place>>;
using NameIndex = core::OrderedMap<std::string_view, std::size_t>;  // name -> index in a scope's names

// Folds the names of the scope at `ref` into a shared scope's.
void fold_scope(Places& names, NameIndex& at, const std::vector<const FragmentShape*>& walk, EntryRef ref) {
  const auto& later = walk[ref.file]->defs[ref.entry].names;
  std::vector<std::pair<std::string_view, MergedScope::Place>> places;
  places.reserve(later.size());
  for (std::size_t k = 0; k < later.size(); ++k)
    places.emplace_back(later[k], MergedScope::Place{ref, static_cast<std::uint32_t>(k)});
  fold_names(
      names, places,
      [&](Places& held, std::string_view name) -> std::vector<MergedScope::Place>& {
        auto [pos, fresh] = at.try_emplace(name);
        if (fresh) {
          *pos = held.size();
          held.emplace_back();
        }
        return held[*pos];
      },
      [](std::vector<MergedScope::Place>& list, const MergedScope::Place& p) { list.push_back(p); });
}

std::vector<MergedScope> merged_defs(const std::vector<const FragmentShape*>& walk) {
  std::vector<MergedScope> out;
  core::OrderedMap<std::string_view, std::size_t> at;       // scope id -> index in out
  std::unordered_map<std::size_t, NameIndex> shared;  // index in out -> its names' index
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const auto& scopes = walk[i]->defs;
    for (std::size_t j = 0; j < scopes.size(); ++j) {
      const EntryRef ref{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
      auto [have, fresh] = at.try_emplace(scopes[j].id);
      if (fresh) {
        *have = out.size();
        out.push_back(MergedScope{ref, {}});
        continue;
      }
      MergedScope& scope = out[*have];
      auto [names, first_share] = shared.try_emplace(*have);
      if (first_share) fold_scope(scope.names, names->second, walk, scope.first);
      fold_scope(scope.names, names->second, walk, ref);
    }
  }
  return out;
}

}  // namespace

bool same_keys(const FragmentShape& a, const FragmentShape& b, Table t) {
  switch (t) {
    case kEdges:
      return a.edges == b.edges;
    case kRefs:
      return std::equal(a.refs.begin(), a.refs.end(), b.refs.begin(), b.refs.end(),
                        [](const auto& x, const auto& y) { return x.key == y.key; });
    case kExternal:
      return std::equal(a.external.begin(), a.external.end(), b.external.begin(), b.external.end(),
                        [](const auto& x, const auto& y) { return x.scope == y.scope; });
    case kDefs:
      return a.defs == b.defs;
    case kFlow:
      return a.flow == b.flow;
    case kTables:
      break;
  }
  return false;
}

void merge_table(Table t, const std::vector<const FragmentShape*>& walk, MergedSections& out) {
  switch (t) {
    case kEdges:
      out.keyed[t] = standing<core::StrPairView>(walk, &FragmentShape::edges);
      return;
    case kRefs: {
      std::vector<EntryRef> rows = standing<rs::StrTripleView>(walk, &FragmentShape::refs);
      // No two standing keys are equal, so the order is total.
      std::sort(rows.begin(), rows.end(), [&](EntryRef a, EntryRef b) {
        return rs::reference_less(view_of(walk[a.file]->refs[a.entry]), view_of(walk[b.file]->refs[b.entry]));
      });
      out.keyed[t] = std::move(rows);
      return;
    }
    case kExternal:
      out.keyed[t] = standing<std::string_view>(walk, &FragmentShape::external);
      return;
    case kDefs:
      out.defs = merged_defs(walk);
      return;
    case kFlow:
      out.keyed[t] = standing<std::string_view>(walk, &FragmentShape::flow);
      return;
    case kTables:
      return;
  }
}

SurfaceInputs surface_inputs(const std::vector<const FragmentShape*>& walk, const MergedSections& merged) {
  SurfaceInputs in;
  for (const FragmentShape* s : walk)
    for (const auto& u : s->unresolved) in.unresolved.push_back({u.source, u.path, u.local_intent});
  for (const EntryRef e : merged.keyed[kExternal]) {
    for (const auto& c : walk[e.file]->external[e.entry].calls) {
      SurfaceInputs::Call v;
      if (c.kind) v.kind = *c.kind;
      v.name = c.name;
      in.calls.push_back(v);
    }
  }
  return in;
}

}  // namespace terrain2::assemble
