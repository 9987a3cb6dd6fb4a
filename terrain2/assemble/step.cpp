#include "terrain2/assemble/step.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/errors.h"

#include "terrain2/assemble/scope_tables.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/evidence.h"
#include "terrain2/resolve/instance_types.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/symbols.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

namespace {

using core::Json;

// The step's keys and the sets it grows.
struct Step {
  StepState& state;
  const StepInput& in;
  StrSet changed, deleted;
  std::vector<std::string> changed_keys;  // walk order, then any others
  std::unordered_map<std::string, std::size_t> walk_pos_by_path;
  StrSet import_affected, delta, cohort_buckets;
  std::unordered_map<std::string, Json> changed_recs;

  Step(StepState& s, const StepInput& input) : state(s), in(input) {
    for (const auto& k : in.changed) changed.insert(k);
    for (const auto& k : in.deleted) deleted.insert(k);
    StrSet placed;
    for (const auto& k : in.ordered)
      if (changed.contains(k) && placed.insert(k)) changed_keys.push_back(k);
    for (const auto& k : in.changed)
      if (!placed.contains(k)) changed_keys.push_back(k);
    for (std::size_t i = 0; i < in.rel_paths.size(); ++i) walk_pos_by_path[in.rel_paths[i]] = i;
  }
};

// A deleted key, or a changed key the state has no meta for.
bool membership_changed(Step& s) {
  if (!s.deleted.empty()) return true;
  for (const auto& k : s.changed_keys)
    if (!s.state.has(k)) return true;
  return false;
}

// Resolves the imports of the changed files again (of every file when the
// membership changed); an unchanged file whose import signature moved is
// import-affected.
void reresolve_imports(Step& s) {
  const bool every_file = membership_changed(s);
  const ImportMaps maps = build_import_maps(s.in.rel_paths);
  for (std::size_t i = 0; i < s.in.ordered.size(); ++i) {
    const bool is_changed = s.changed.contains(s.in.ordered[i]);
    if (!every_file && !is_changed) continue;
    const ImportSites sites = s.state.import_sites(i);
    std::vector<ImportOutcome> outcomes;
    outcomes.reserve(sites.sources.size());
    for (const auto& source : sites.sources) outcomes.push_back(resolve_import(source, sites.language, sites.path, maps));
    s.state.write_import_outcomes(i, outcomes);
    if (s.state.refresh_import_signature(i, !is_changed) && !is_changed) s.import_affected.insert(s.in.ordered[i]);
  }
  for (const auto& k : s.in.deleted) s.state.forget(Section::import_sig, k);
}

void add_bare(const std::vector<std::string>& tagged, StrSet& delta) {
  for (const auto& t : tagged) delta.insert(bare_name(t));
}

// The names in exactly one of the two lists, bared into `delta`.
void add_bare_symmetric(const std::vector<std::string>& a, const OrderedSet<std::string>& b, StrSet& delta) {
  std::unordered_set<std::string_view> in_a(a.begin(), a.end());
  for (const auto& x : a)
    if (!b.contains(x)) delta.insert(bare_name(x));
  for (const auto& x : b)
    if (!in_a.count(x)) delta.insert(bare_name(x));
}

void touch_cohort(std::string_view language, StrSet& buckets) {
  if (in_cohort_langs(language)) buckets.insert(cohort(language));
}

// The name delta and the touched cohorts; the changed files' metas anew,
// the deleted keys' metas and fragments gone. The changed records are
// converted here once; the raw ancestry and the builders read them too.
void name_delta(Step& s) {
  for (const auto& key : s.changed_keys) {
    Json rec = s.state.record_of(key);
    const CouplingMeta fresh = file_coupling_meta(rec);
    if (const auto before = s.state.stored_meta(key)) {
      add_bare_symmetric(before->def_names, fresh.def_names, s.delta);
      add_bare_symmetric(before->member_names, fresh.member_names, s.delta);
      touch_cohort(before->language, s.cohort_buckets);
    } else {
      for (const auto& n : fresh.def_names) s.delta.insert(bare_name(n));
      for (const auto& n : fresh.member_names) s.delta.insert(bare_name(n));
    }
    touch_cohort(fresh.language, s.cohort_buckets);
    s.state.store_meta(key, fresh);
    s.changed_recs.emplace(key, std::move(rec));
  }
  for (const auto& key : s.in.deleted) {
    if (const auto before = s.state.stored_meta(key)) {
      add_bare(before->def_names, s.delta);
      add_bare(before->member_names, s.delta);
      touch_cohort(before->language, s.cohort_buckets);
      s.state.forget(Section::meta, key);
    }
    s.state.forget(Section::frag, key);
    s.state.forget(Section::post, key);
  }
}

// The whole-set tables, built from every record.
struct WholeSet {
  Json views;
  SymbolTables symbols;
  ModuleAliases module_aliases;
  NameBindings name_bindings;
  ScopeOwners owners;
  ModuleDefNames module_def_names;
  ModuleDefs module_defs;
  IdSet ruby_paths;

  explicit WholeSet(Json v)
      : views(std::move(v)),
        symbols(build_symbol_indexes(views)),
        module_aliases(build_module_aliases(views)),
        name_bindings(build_name_bindings(views)),
        owners(scope_owner_tables(views)),
        module_def_names(module_def_names_of(views)),
        module_defs(module_defs_of(views)),
        ruby_paths(ruby_paths_in(views)) {}
};

// The changed files' ancestry shares anew, then the union over the walk:
// each file's class ids in the walk order of the nodes table.
void raw_ancestry(Step& s, const WholeSet& w, IdSet& class_ids, RawExtends& raw) {
  for (const auto& key : s.in.deleted) s.state.forget(Section::ancestry_raw, key);
  for (const auto& key : s.changed_keys) {
    IdSet ids;
    RawExtends share;
    collect_raw_extends(s.changed_recs.at(key), ids, share);
    s.state.store_ancestry_share(key, ids, share);
  }
  std::unordered_map<std::string_view, std::size_t> node_pos;
  node_pos.reserve(w.symbols.nodes.size());
  std::size_t pos = 0;
  for (const auto& e : w.symbols.nodes) node_pos.emplace(e.key, pos++);
  for (std::size_t i = 0; i < s.in.ordered.size(); ++i) {
    auto share = s.state.ancestry_share(i);
    if (!share) continue;
    std::vector<std::pair<std::size_t, std::string>> ordered;
    ordered.reserve(share->class_ids.size());
    for (auto& id : share->class_ids) {
      auto it = node_pos.find(id);
      ordered.emplace_back(it == node_pos.end() ? SIZE_MAX : it->second, std::move(id));
    }
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [p, id] : ordered) class_ids.insert(id);
    for (auto& e : share->raw) raw.set(e.key, std::move(e.value));
  }
}

// The affected records, converted once: the typed locals read them, the
// per-file builders consume them as the copy of the pristine record.
struct Affected {
  std::vector<std::size_t> idx;  // into the walk, ascending
  std::vector<Json> recs;
};

Affected affected_records(Step& s, const StrSet& affected) {
  Affected out;
  for (std::size_t i = 0; i < s.in.ordered.size(); ++i) {
    if (!affected.contains(s.in.ordered[i])) continue;
    out.idx.push_back(i);
    auto it = s.changed_recs.find(s.in.ordered[i]);
    if (it != s.changed_recs.end()) {
      out.recs.push_back(std::move(it->second));
      s.changed_recs.erase(it);
    } else {
      out.recs.push_back(s.state.record_at(i));
    }
  }
  return out;
}

// The typed locals: shares of affected files (and of files without one)
// built anew, the rest read back.
InstanceTypes typed_locals(Step& s, const Affected& a, const ClassLookup& classes, const IdSet& ruby_paths) {
  for (const auto& key : s.in.deleted) s.state.forget(Section::instance_frag, key);
  InstanceTypes instance_of;
  std::size_t next = 0;
  for (std::size_t i = 0; i < s.in.ordered.size(); ++i) {
    const Json* rec = nullptr;
    if (next < a.idx.size() && a.idx[next] == i) rec = &a.recs[next++];
    std::optional<InstanceTypes> share;
    if (!rec) share = s.state.instance_share(i);
    if (!share) {
      Json slim;
      if (!rec) {
        slim = s.state.instance_view(i);
        rec = &slim;
      }
      share = instance_types_for_file(*rec, classes, IdSetLookup(ruby_paths));
      s.state.store_instance_share(i, *share);
    }
    for (auto& scope : *share) instance_of.set(scope.key, std::move(scope.value));
  }
  return instance_of;
}

}  // namespace

void incremental_step(StepState& state, const StepInput& in, assemble::MapWriter& doc) {
  Step s(state, in);
  reresolve_imports(s);
  name_delta(s);
  // Built before the ancestry union, which orders class ids by the nodes table.
  Json views; views = state.table_views();
  std::optional<WholeSet> wo; wo.emplace(std::move(views));
  WholeSet& w = *wo;
  IdSet class_ids;
  RawExtends raw;
  raw_ancestry(s, w, class_ids, raw);

  const AffectedRule rule{in.ordered, s.changed, s.import_affected, s.cohort_buckets, state};
  StrSet affected = rule(s.delta);

  const NameIndexLookup class_lookup(w.symbols.top_level_classes_by_name);
  const NameBindingsLookup binding_lookup(w.name_bindings);
  const ModuleDefsTableLookup defs_lookup(w.module_defs);
  const BaseResolver resolve_base(class_lookup, binding_lookup, defs_lookup);
  ClassBases class_bases = ancestry_with_reuse(
      raw, state.previous_bases(),
      [&](std::string_view text, std::string_view path) { return resolve_base(text, path); },
      [&](std::string_view path) {
        auto it = s.walk_pos_by_path.find(std::string(path));
        return it != s.walk_pos_by_path.end() && affected.contains(in.ordered[it->second]);
      },
      s.delta, [&] { affected = rule(s.delta); });
  PairSet merged_links = merge_ancestry_links(w.views, class_ids, class_bases, class_lookup);
  state.store_bases(class_bases);

  Affected a = affected_records(s, affected);
  InstanceTypes instance_of = typed_locals(s, a, class_lookup, w.ruby_paths);

  ResolutionTables T;
  T.nodes = std::move(w.symbols.nodes);
  T.top_level_by_name = std::move(w.symbols.top_level_by_name);
  T.members = std::move(w.symbols.members_by_parent_and_name);
  T.top_level_classes = std::move(w.symbols.top_level_classes_by_name);
  T.static_ids = std::move(w.symbols.static_ids);
  T.module_aliases = std::move(w.module_aliases);
  T.name_bindings = std::move(w.name_bindings);
  T.class_ids = std::move(class_ids);
  T.class_bases = std::move(class_bases);
  T.merged_links = std::move(merged_links);
  T.instance_of = std::move(instance_of);
  std::vector<FileFragment> fragments(a.recs.size());
  {
    const BundleView view(T);
    const ScopeOwnersLookup owner_lookup(w.owners);
    for (std::size_t k = 0; k < a.recs.size(); ++k)
      fragments[k] = build_file_fragment(a.recs[k], view, w.module_def_names, owner_lookup);
  }
  for (std::size_t k = 0; k < a.recs.size(); ++k) {
    state.store_fragment(a.idx[k], std::move(fragments[k]), std::move(a.recs[k]));
    a.recs[k] = Json();
  }

  state.reassemble();
  const StepState::ThirdPartyInputs tp = state.third_party_inputs();
  assemble::MapCore core;
  core.inheritance = inheritance_rows(T.class_bases, T.merged_links);
  core.third_party = build_third_party(tp.in);
  assemble::write_map_core(doc, std::move(core));
}

}  // namespace terrain2::assemble::incremental
