#include "terrain2/assemble/step.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "core/reclaim.h"

#include "terrain2/assemble/driver.h"
#include "terrain2/assemble/parallel.h"
#include "terrain2/assemble/scope_tables.h"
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
  StepTwin& twin;
  StrSet changed, deleted;
  std::vector<std::string> changed_keys;  // walk order, then any others
  std::unordered_map<std::string_view, std::size_t> walk_pos_by_path;  // views into in.rel_paths
  StrSet import_affected, delta, cohort_buckets;
  std::unordered_map<std::string, Json> changed_recs;
  // Walk index -> the import outcomes this step wrote into the record.
  std::unordered_map<std::size_t, std::vector<fp::ImportOutcome>> outcomes;

  Step(StepState& s, const StepInput& input, StepTwin& t) : state(s), in(input), twin(t) {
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
  // Built when a file is resolved, kept for walks of the same paths.
  std::unique_ptr<fp::ImportMaps>& maps = s.twin.import_maps;
  if (maps && s.twin.import_paths != s.in.rel_paths) maps.reset();
  for (std::size_t i = 0; i < s.in.ordered.size(); ++i) {
    const bool is_changed = s.changed.contains(s.in.ordered[i]);
    if (!every_file && !is_changed) continue;
    if (!maps) {
      maps = std::make_unique<fp::ImportMaps>(fp::build_import_maps(s.in.rel_paths));
      s.twin.import_paths = s.in.rel_paths;
    }
    const ImportSites sites = s.state.import_sites(i);
    std::vector<fp::ImportOutcome> outcomes;
    outcomes.reserve(sites.sources.size());
    for (const auto& source : sites.sources) outcomes.push_back(fp::resolve_import(source, sites.language, sites.path, *maps));
    s.state.write_import_outcomes(i, outcomes);
    ImportSignature signature;
    signature.reserve(outcomes.size());
    for (const auto& o : outcomes) signature.push_back(o.resolved);
    if (!is_changed) {
      const auto stored = s.state.entry_as<ImportSignature>(Section::import_sig, s.in.ordered[i]);
      if (!stored || *stored != signature) s.import_affected.insert(s.in.ordered[i]);
    }
    s.state.store(s.in.ordered[i], &signature);
    s.outcomes[i] = std::move(outcomes);
  }
  for (const auto& k : s.in.deleted) s.state.forget(Section::import_sig, k);
}

void add_bare(const std::vector<std::string>& tagged, StrSet& delta) {
  for (const auto& t : tagged) delta.insert(bare_name(t));
}

// The names in exactly one of the two lists, bared into `delta`.
void add_bare_symmetric(const std::vector<std::string>& a, const core::OrderedSet<std::string>& b, StrSet& delta) {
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
  // The records are read first and their metas made on the workers; the
  // loop below meets a failure where a file-by-file loop would raise it
  // (reading a record touches nothing the stored metas hold).
  std::vector<Json> recs;
  recs.reserve(s.changed_keys.size());
  std::exception_ptr read_error;
  for (const auto& key : s.changed_keys) {
    try {
      recs.push_back(s.state.record_of(key));
    } catch (...) {
      read_error = std::current_exception();
      break;
    }
  }
  std::vector<CouplingMeta> metas(recs.size());
  std::vector<std::exception_ptr> meta_errors(recs.size());
  parallel_for(recs.size(), recs.size() > 1 ? analyzer_threads() : 1, [&](std::size_t k) {
    try {
      metas[k] = file_coupling_meta(recs[k]);
    } catch (...) {
      meta_errors[k] = std::current_exception();
    }
  });
  for (std::size_t k = 0; k < s.changed_keys.size(); ++k) {
    if (k == recs.size()) std::rethrow_exception(read_error);
    if (meta_errors[k]) std::rethrow_exception(meta_errors[k]);
    const std::string& key = s.changed_keys[k];
    Json& rec = recs[k];
    const CouplingMeta& fresh = metas[k];
    if (const auto before = s.state.entry_as<StoredMeta>(Section::meta, key)) {
      add_bare_symmetric(before->def_names, fresh.def_names, s.delta);
      add_bare_symmetric(before->member_names, fresh.member_names, s.delta);
      touch_cohort(before->language, s.cohort_buckets);
    } else {
      for (const auto& n : fresh.def_names) s.delta.insert(bare_name(n));
      for (const auto& n : fresh.member_names) s.delta.insert(bare_name(n));
    }
    touch_cohort(fresh.language, s.cohort_buckets);
    s.state.store(key, &fresh);
    s.changed_recs.emplace(key, std::move(rec));
  }
  for (const auto& key : s.in.deleted) {
    if (const auto before = s.state.entry_as<StoredMeta>(Section::meta, key)) {
      add_bare(before->def_names, s.delta);
      add_bare(before->member_names, s.delta);
      touch_cohort(before->language, s.cohort_buckets);
      s.state.forget(Section::meta, key);
    }
    s.state.forget(Section::frag, key);
    s.state.forget(Section::post, key);
  }
}

bool same_field(const Json& a, const Json& b, const char* key) {
  const auto ia = a.find(key), ib = b.find(key);
  if ((ia == a.end()) != (ib == b.end())) return false;
  return ia == a.end() || *ia == *ib;
}

bool is_cpp(const Json& view) {
  const auto it = view.find("language");
  return it != view.end() && *it == "cpp";
}

// Which whole-set tables a file's new view touches, against its old one.
struct ViewChange {
  bool symbols = false, evidence = false, module_defs = false;

  void add(const Json& old_view, const Json& new_view) {
    if (!old_view.is_object() || !new_view.is_object()) {
      symbols = evidence = module_defs = true;
      return;
    }
    const bool same_file = same_field(old_view, new_view, "path") && same_field(old_view, new_view, "language");
    const bool same_imports = same_field(old_view, new_view, "imports");
    // C++ out-of-line members find their owners through the file's includes.
    if (!same_file || !same_field(old_view, new_view, "structure") || !same_field(old_view, new_view, "_static_fns") ||
        !same_field(old_view, new_view, "_impl_types") || (!same_imports && is_cpp(new_view)))
      symbols = true;
    if (!same_file || !same_imports) evidence = true;
    if (!same_field(old_view, new_view, "path")) module_defs = true;
  }
};

}  // namespace

// The whole-set tables over the table views of a walk, with the views.
struct WholeSetTables {
  std::vector<std::string> walk, walk_paths;
  Json views = Json::array();
  bool paths_unique = true;
  // The first seven tables; the step sets the other four each time.
  rs::ResolutionTables T;
  ScopeOwners owners;
  rs::ModuleDefNames module_def_names;
  rs::ModuleDefs module_defs;  // points into `views`
  rs::IdSet ruby_paths;
  // Each node's position in the nodes table (views into it).
  std::unordered_map<std::string_view, std::size_t> node_pos;
  // The union of the walk's ancestry shares (the class ids are T.class_ids),
  // kept while no share changed and the nodes table stayed.
  rs::RawExtends raw;
  bool union_kept = false;
  // T.instance_of is the union of the walk's typed-local shares.
  bool instances_kept = false;

  void build_symbols() {
    union_kept = false;
    take_symbols(T, rs::build_symbol_indexes(views, analyzer_threads()));
    owners = scope_owner_tables(views);
    ruby_paths = rs::ruby_paths_in(views);
    node_pos.clear();
    node_pos.reserve(T.nodes.size());
    std::size_t pos = 0;
    for (const auto& e : T.nodes) node_pos.emplace(e.key, pos++);
  }
  void build_evidence() {
    T.module_aliases = rs::build_module_aliases(views);
    T.name_bindings = rs::build_name_bindings(views);
  }
  void build_module_defs() {
    module_def_names = rs::module_def_names_of(views);
    module_defs = rs::module_defs_of(views);
  }
  // One file's module-scope entries anew (its path is unique in the walk),
  // its names too when they may differ.
  void patch_module_defs(std::size_t i, bool names_too) {
    // The builders run on a list of this one view; moving a JSON value keeps
    // its entries where they are, so the pointers stay valid in `views`.
    Json one = Json::array();
    one.push_back(std::move(views[i]));
    struct Restore {
      Json& from;
      Json& to;
      ~Restore() { to = std::move(from); }
    } restore{one[0], views[i]};
    if (names_too) {
      const rs::ModuleDefNames names = rs::module_def_names_of(one);
      for (const auto& e : names.by_file()) module_def_names.set(e.key, e.value);
    }
    rs::ModuleDefs entries = rs::module_defs_of(one);
    for (auto& e : entries) module_defs.set(e.key, std::move(e.value));
  }
};

StepTwin::StepTwin() = default;
StepTwin::~StepTwin() = default;

namespace {

// An import record of a cached view takes the outcome the step wrote into
// the record itself; whether that changed the view.
bool patch_imports(Json& view, const std::vector<fp::ImportOutcome>& outcomes, bool& fits) {
  fits = false;
  if (!view.is_object()) return false;
  auto it = view.find("imports");
  if (it == view.end() || !it->is_array() || it->size() != outcomes.size()) return false;
  for (const Json& imp : *it)
    if (!imp.is_object()) return false;
  fits = true;
  bool moved = false;
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    Json& imp = (*it)[j];
    const Json resolved = outcomes[j].resolved;
    if (!imp.contains("resolved") || imp["resolved"] != resolved) moved = true;
    if (!imp.contains("local_intent") || imp["local_intent"] != outcomes[j].local_intent) moved = true;
    imp["resolved"] = resolved;
    imp["local_intent"] = outcomes[j].local_intent;
  }
  return moved;
}

// Fewer records than this without a view are read in turn.
constexpr std::size_t kViewsReadAhead = 64;

// The whole-set tables of this step: the views of changed records (and of
// records replaced since the twin read them) read anew, the tables rebuilt
// only where a view's change reaches them, everything rebuilt when the walk
// itself changed.
WholeSetTables& whole_set(Step& s) {
  const StepInput& in = s.in;
  std::unique_ptr<WholeSetTables>& held = s.twin.tables;
  const bool same_walk = held && held->walk == in.ordered && held->walk_paths == in.rel_paths;
  std::unique_ptr<WholeSetTables> fresh;
  if (!same_walk) {
    fresh = std::make_unique<WholeSetTables>();
    fresh->walk = in.ordered;
    fresh->walk_paths = in.rel_paths;
  }
  WholeSetTables& w = same_walk ? *held : *fresh;
  std::unordered_map<std::string_view, std::size_t> old_pos;
  if (!same_walk && held)
    for (std::size_t j = 0; j < held->walk.size(); ++j) old_pos.emplace(held->walk[j], j);

  // The records with no view to keep (all of them in a step from a
  // checkpoint) are read ahead together.
  std::vector<std::size_t> unseen;
  if (!same_walk)
    for (std::size_t i = 0; i < in.ordered.size(); ++i)
      if (!old_pos.contains(in.ordered[i])) unseen.push_back(i);
  std::vector<std::optional<Json>> ahead;
  if (unseen.size() >= kViewsReadAhead) ahead = s.state.records_ahead(unseen, Cut::tables);
  std::size_t next_ahead = 0;

  ViewChange change;
  for (std::size_t i = 0; i < in.ordered.size(); ++i) {
    const std::string& key = in.ordered[i];
    std::optional<Json>* read_ahead = nullptr;
    if (next_ahead < ahead.size() && unseen[next_ahead] == i) read_ahead = &ahead[next_ahead++];
    Json* old_view = nullptr;
    if (same_walk) {
      old_view = &w.views[i];
    } else if (auto it = old_pos.find(key); it != old_pos.end()) {
      old_view = &held->views[it->second];
    }
    bool reread = !old_view || s.changed.contains(key) || s.twin.stale_views.count(key);
    if (!reread) {
      if (auto o = s.outcomes.find(i); o != s.outcomes.end()) {
        bool fits = false;
        if (patch_imports(*old_view, o->second, fits)) {
          change.evidence = true;
          if (is_cpp(*old_view)) change.symbols = true;
        }
        // A view that does not match the record's imports is read again.
        reread = !fits;
      }
    }
    if (!reread) {
      if (!same_walk) w.views.push_back(std::move(*old_view));
      continue;
    }
    Json view = read_ahead && *read_ahead ? std::move(**read_ahead) : s.state.record_at(i, Cut::tables);
    if (!same_walk) {
      w.views.push_back(std::move(view));
      continue;
    }
    change.add(*old_view, view);
    const bool defs_same = same_field(*old_view, view, "_scope_defs");
    w.views[i] = std::move(view);
    // The module-scope entries pointed into the old view.
    if (!w.paths_unique)
      change.module_defs = true;
    else if (!change.module_defs)
      w.patch_module_defs(i, !defs_same);
  }
  s.twin.stale_views.clear();

  if (!same_walk) {
    std::unordered_set<std::string_view> paths;
    for (const auto& p : in.rel_paths)
      if (!paths.insert(p).second) w.paths_unique = false;
    held = std::move(fresh);
    // The unchanged files' fragments, which the merge reads, beside the
    // tables' building.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < in.ordered.size(); ++i)
      if (!s.changed.contains(in.ordered[i])) kept.push_back(i);
    s.state.read_ahead(kept);
    w.build_symbols();
    w.build_evidence();
    w.build_module_defs();
    return w;
  }
  if (change.symbols) w.build_symbols();
  if (change.evidence) w.build_evidence();
  if (change.module_defs) w.build_module_defs();
  return w;
}

// A file's stored ancestry share, from the twin or read into it (which
// `read` then tells).
const AncestryShare* ancestry_share(Step& s, std::size_t i, bool& read) {
  const std::string& key = s.in.ordered[i];
  if (auto it = s.twin.ancestry.find(key); it != s.twin.ancestry.end()) return &it->second;
  auto share = s.state.entry_as<AncestryShare>(Section::ancestry_raw, key);
  if (!share) return nullptr;
  read = true;
  return &s.twin.ancestry.emplace(key, std::move(*share)).first->second;
}

bool same_share(const AncestryShare& a, const std::vector<std::string>& ids, const rs::RawExtends& raw) {
  if (a.class_ids != ids || a.raw.size() != raw.size()) return false;
  auto x = a.raw.begin();
  for (auto y = raw.begin(); y != raw.end(); ++x, ++y)
    if (x->key != y->key || x->value.path != y->value.path || x->value.texts != y->value.texts) return false;
  return true;
}

// The changed files' ancestry shares anew, then the union over the walk
// into w.T.class_ids and w.raw: each file's class ids in the walk order of
// the nodes table. The union of the last step stands while every share is
// the twin's and none changed.
void raw_ancestry(Step& s, WholeSetTables& w) {
  bool moved = !w.union_kept;
  for (const auto& key : s.in.deleted) {
    s.state.forget(Section::ancestry_raw, key);
    moved = s.twin.ancestry.erase(key) > 0 || moved;
  }
  for (const auto& key : s.changed_keys) {
    rs::IdSet ids;
    rs::RawExtends share;
    rs::collect_raw_extends(s.changed_recs.at(key), ids, share);
    s.state.store(key, AncestryOut{ids, share});
    std::vector<std::string> id_list;
    id_list.reserve(ids.size());
    for (const auto& id : ids) id_list.push_back(id);
    AncestryShare& mirror = s.twin.ancestry[key];
    if (!same_share(mirror, id_list, share)) moved = true;
    mirror.class_ids = std::move(id_list);
    mirror.raw = std::move(share);
  }
  std::vector<const AncestryShare*> shares(s.in.ordered.size());
  for (std::size_t i = 0; i < s.in.ordered.size(); ++i) {
    bool read = false;
    shares[i] = ancestry_share(s, i, read);
    moved = moved || read;
  }
  if (!moved) return;
  rs::IdSet class_ids;
  rs::RawExtends raw;
  std::vector<std::pair<std::size_t, std::string_view>> ordered;
  for (const AncestryShare* share : shares) {
    if (!share) continue;
    ordered.clear();
    ordered.reserve(share->class_ids.size());
    for (const auto& id : share->class_ids) {
      auto it = w.node_pos.find(id);
      ordered.emplace_back(it == w.node_pos.end() ? SIZE_MAX : it->second, id);
    }
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [p, id] : ordered) class_ids.insert(std::string(id));
    for (const auto& e : share->raw) raw.set(e.key, e.value);
  }
  w.T.class_ids = std::move(class_ids);
  w.raw = std::move(raw);
  w.union_kept = true;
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
      out.recs.push_back(s.state.record_at(i, Cut::whole));
    }
  }
  return out;
}

bool same_instances(const rs::InstanceTypes& a, const rs::InstanceTypes& b) {
  if (a.size() != b.size()) return false;
  auto x = a.begin();
  for (auto y = b.begin(); y != b.end(); ++x, ++y) {
    if (x->key != y->key || x->value.size() != y->value.size()) return false;
    auto u = x->value.begin();
    for (auto v = y->value.begin(); v != y->value.end(); ++u, ++v)
      if (u->key != v->key || u->value != v->value) return false;
  }
  return true;
}

// The typed locals into w.T.instance_of: shares of affected files (and of
// files without one) built anew, the rest read back (from the twin where it
// has them). The table of the last step stands while every share is the
// twin's and none changed.
void typed_locals(Step& s, const Affected& a, const rs::ClassLookup& classes, WholeSetTables& w) {
  bool moved = !w.instances_kept;
  for (const auto& key : s.in.deleted) {
    s.state.forget(Section::instance_frag, key);
    moved = s.twin.instances.erase(key) > 0 || moved;
  }
  const std::size_t n = s.in.ordered.size();
  std::vector<const rs::InstanceTypes*> shares(n);
  // The files whose shares are made, with the records they are made from;
  // a failure to read ends the reading there, and the loop below meets it
  // where a file-by-file loop would raise it.
  std::vector<std::size_t> to_make;
  std::vector<const Json*> from;
  std::deque<Json> slims;
  std::exception_ptr read_error;
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    try {
      const std::string& key = s.in.ordered[i];
      const Json* rec = nullptr;
      if (next < a.idx.size() && a.idx[next] == i) rec = &a.recs[next++];
      if (!rec) {
        if (auto it = s.twin.instances.find(key); it != s.twin.instances.end()) {
          shares[i] = &it->second;
        } else if (auto stored = s.state.entry_as<rs::InstanceTypes>(Section::instance_frag, key)) {
          shares[i] = &s.twin.instances.insert_or_assign(key, std::move(*stored)).first->second;
          moved = true;
        }
      }
      if (shares[i]) continue;
      if (!rec) rec = &slims.emplace_back(s.state.record_at(i, Cut::instance));
      to_make.push_back(i);
      from.push_back(rec);
    } catch (...) {
      read_error = std::current_exception();
      break;
    }
  }
  // The shares are made on the workers, as the map's pass makes them.
  std::vector<rs::InstanceTypes> made(to_make.size());
  std::vector<std::exception_ptr> errors(to_make.size());
  const rs::IdSetLookup ruby_paths(w.ruby_paths);
  parallel_for(to_make.size(), to_make.size() > 1 ? analyzer_threads() : 1, [&](std::size_t k) {
    try {
      made[k] = rs::instance_types_for_file(*from[k], classes, ruby_paths);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  });
  for (std::size_t k = 0; k < to_make.size(); ++k) {
    if (errors[k]) std::rethrow_exception(errors[k]);
    const std::string& key = s.in.ordered[to_make[k]];
    s.state.store(key, &made[k]);
    auto old = s.twin.instances.find(key);
    if (old == s.twin.instances.end() || !same_instances(old->second, made[k])) moved = true;
    shares[to_make[k]] = &s.twin.instances.insert_or_assign(key, std::move(made[k])).first->second;
  }
  if (read_error) std::rethrow_exception(read_error);
  if (!moved) return;
  rs::InstanceTypes instance_of;
  for (const rs::InstanceTypes* share : shares)
    for (const auto& scope : *share) instance_of.set(scope.key, scope.value);
  w.T.instance_of = std::move(instance_of);
  w.instances_kept = true;
}

// Per entry of `bases`, the position of an equal entry (same class, same
// bases) in `prev`, else KeptRows::npos. An entry taken over from prev is
// equal while the merged links appended nothing to it (`sizes`: the entries'
// lengths before they did); any other is compared with prev's entry.
std::vector<std::size_t> same_entries(const rs::ClassBases& bases, const rs::ClassBases& prev,
                                      const std::vector<std::size_t>& taken_from, const std::vector<std::size_t>& sizes) {
  std::vector<std::size_t> out(bases.size(), KeptRows::npos);
  for (std::size_t i = 0; i < bases.size(); ++i) {
    const auto& e = bases.entry(i);
    if (i < taken_from.size() && taken_from[i] != kNotTaken) {
      if (e.value.size() == sizes[i]) out[i] = taken_from[i];
      continue;
    }
    const std::size_t j = prev.index_of(e.key);
    if (j < prev.size() && prev.entry(j).value == e.value) out[i] = j;
  }
  return out;
}

// The inheritance rows: one per class and base of the table, in order,
// the merged-declaration links left out.
std::vector<std::pair<std::string_view, std::string_view>> inheritance_pairs(const rs::ClassBases& class_bases,
                                                                             const rs::PairSet& merged_links) {
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  for (const auto& [cls, bases] : class_bases)
    for (const auto& base : bases)
      if (merged_links.empty() || !merged_links.contains(core::StrPairView(cls, base))) rows.emplace_back(cls, base);
  return rows;
}

// The inheritance rows, a row of the last step handed out again while its
// content and the row itself are unchanged.
void hold_inheritance(StepState& state, StepTwin& twin,
                      const std::vector<std::pair<std::string_view, std::string_view>>& rows) {
  const std::vector<char> unchanged = twin.inheritance.last_size() ? state.inheritance_unchanged() : std::vector<char>();
  state.hold_inheritance(rows, twin.inheritance.take(rows, unchanged));
}

// The affected files' fragments, spread over the analyzer's workers as the
// map's cross-file pass spreads its records: each worker with views of its
// own (their memos are not shared), the lazy index of the module-scope
// names built first. A failure is the lowest failing record's, as a loop's.
std::vector<FileFragment> build_fragments(Affected& a, const rs::ResolutionTables& T, WholeSetTables& w) {
  const std::size_t n = a.recs.size();
  std::vector<FileFragment> fragments(n);
  const unsigned threads = n > 1 ? analyzer_threads() : 1;
  const unsigned workers = threads > 1 ? static_cast<unsigned>(std::min<std::size_t>(threads, n)) : 1;
  if (workers > 1) {
    const std::string* first = nullptr;
    w.module_def_names.definers("", "", &first);
  }
  std::vector<std::exception_ptr> errors(n);
  std::atomic<std::size_t> next{0};
  parallel_for(workers, workers, [&](std::size_t) {
    const rs::BundleView view(T);
    const ScopeOwnersLookup owner_lookup(w.owners);
    for (std::size_t k; (k = next.fetch_add(1)) < n;) {
      try {
        fragments[k] = build_file_fragment(a.recs[k], view, w.module_def_names, owner_lookup);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  return fragments;
}

// Frees the stored fragments and records: many files' on a thread of their
// own (a cold step's are millions of small allocations, which would cost the
// caller as long as their host conversion), a few files' here.
void free_aside(std::vector<FileFragment> fragments, std::vector<Json> recs) {
  constexpr std::size_t kFreedHere = 16;
  if (fragments.size() <= kFreedHere) return;
  core::Reclaimer reclaimer;
  reclaimer.discard(std::move(fragments));
  reclaimer.discard(std::move(recs));
  reclaimer.finish_in_background();
}

}  // namespace

void incremental_step(StepState& state, const StepInput& in, assemble::MapWriter& doc) {
  StepTwin twin;
  incremental_step(state, in, doc, twin);
}

void incremental_step(StepState& state, const StepInput& in, assemble::MapWriter& doc, StepTwin& twin) {
  Step s(state, in, twin);
  reresolve_imports(s);
  name_delta(s);
  // Built before the ancestry union, which orders class ids by the nodes table.
  WholeSetTables& w = whole_set(s);
  rs::ResolutionTables& T = w.T;
  raw_ancestry(s, w);
  const rs::RawExtends& raw = w.raw;

  const AffectedRule rule{in.ordered, s.changed, s.import_affected, s.cohort_buckets, state};
  StrSet affected = rule(s.delta);

  const rs::NameIndexLookup class_lookup(T.top_level_classes);
  const rs::NameBindingsLookup binding_lookup(T.name_bindings);
  const rs::ModuleDefsTableLookup defs_lookup(w.module_defs);
  const rs::BaseResolver resolve_base(class_lookup, binding_lookup, defs_lookup);
  // Kept by the twin: the table the state holds is the one the last step stored.
  const bool prev_kept = twin.prev_bases.has_value();
  if (!twin.prev_bases) twin.prev_bases = state.previous_bases();
  std::vector<std::size_t> taken_from;
  rs::ClassBases class_bases = ancestry_with_reuse(
      raw, *twin.prev_bases,
      [&](std::string_view text, std::string_view path) { return resolve_base(text, path); },
      [&](std::string_view path) {
        auto it = s.walk_pos_by_path.find(path);
        return it != s.walk_pos_by_path.end() && affected.contains(in.ordered[it->second]);
      },
      s.delta, [&] { affected = rule(s.delta); }, taken_from);
  std::vector<std::size_t> sizes;
  if (prev_kept) {
    sizes.reserve(class_bases.size());
    for (const auto& e : class_bases) sizes.push_back(e.value.size());
  }
  rs::PairSet merged_links = merge_ancestry_links(w.views, T.class_ids, class_bases, class_lookup);
  if (prev_kept)
    state.store_bases_reusing(class_bases, same_entries(class_bases, *twin.prev_bases, taken_from, sizes));
  else
    state.store_bases(class_bases);

  Affected a = affected_records(s, affected);
  typed_locals(s, a, class_lookup, w);

  T.class_bases = std::move(class_bases);
  T.merged_links = std::move(merged_links);
  std::vector<FileFragment> fragments = build_fragments(a, T, w);
  for (std::size_t k = 0; k < a.recs.size(); ++k) state.store_fragment(a.idx[k], fragments[k], a.recs[k]);
  free_aside(std::move(fragments), std::move(a.recs));

  twin.kept.merge(in.ordered, state);
  state.hold_sections(twin.kept);
  hold_inheritance(state, twin, inheritance_pairs(T.class_bases, T.merged_links));
  assemble::write_map_core(doc, assemble::MapCore());
  // The table stored is the next step's previous one; the whole-set tables
  // do not read it between steps.
  twin.prev_bases = std::move(T.class_bases);
  T.class_bases = rs::ClassBases();
}

}  // namespace terrain2::assemble::incremental
