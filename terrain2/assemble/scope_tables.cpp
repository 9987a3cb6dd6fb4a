#include "terrain2/assemble/scope_tables.h"

#include "core/depth.h"
#include "core/packed.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/merge.h"
#include "terrain2/assemble/parallel.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/records.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

namespace {

using core::Json;
namespace rec = rs::records;

constexpr const char* kScaffolding[] = {"_recv_scopes", "_static_fns", "_impl_types"};

// Calls take(id, name) for every structure item at any depth, pre-order;
// name is null for a callable.
template <class Take>
void walk_owners(const Json& items, const std::string& path, Take& take) {
  core::DepthGuard guard;
  for (const Json& item : rec::list_or_empty(&items, "structure")) {
    std::string id = path + "::" + rec::need_str(item, "qualified_name");
    const std::string& type = rec::need_str(item, "type");
    const std::string* name = is_function_kind(type) ? nullptr : &rec::need_str(item, "name");
    take(std::move(id), name);
    if (const Json* children = rec::get(item, "children")) walk_owners(*children, path, take);
  }
}

// One record's structure ids, and its non-callable items by name. The
// share owns its texts: a packed structure is made plain only while it is
// read.
struct OwnerShare {
  std::vector<std::string> ids;
  std::vector<std::pair<std::string, std::size_t>> named;  // (name, position in ids)
  core::OrderedSet<std::string_view> own;                  // views into ids
};

// The share of a packed structure's items (a list, null for none), read
// off its tape: each item's id at the place walk_owners gives it, its
// children after it; the names in any order (a name is looked up only when
// one item bears it). False, the share half made, for anything the plain
// walk reads otherwise or reports (a tagged value, a field that is no
// text, children that are no list).
bool tape_owners(core::TapeReader& r, const std::string& path, OwnerShare& share) {
  using Tags = core::TapeTags;
  const core::DepthGuard guard;
  const std::uint8_t tag = r.byte();
  if (tag == Tags::kNull) return true;
  if (tag != Tags::kArray) return false;
  for (std::size_t n = r.count(); n > 0; --n) {
    if (r.byte() != Tags::kObject) return false;
    const std::size_t keys = r.count();
    const std::size_t at = share.ids.size();
    share.ids.emplace_back();
    std::optional<std::string_view> qual, type, name;
    for (std::size_t k = 0; k < keys; ++k) {
      const std::string_view key = r.key();
      if (keys == 1 && key.size() == 1 && static_cast<unsigned char>(key[0]) >= 0xFD) return false;
      std::optional<std::string_view>* field =
          key == "qualified_name" ? &qual : key == "type" ? &type : key == "name" ? &name : nullptr;
      if (key == "children") {
        if (!tape_owners(r, path, share)) return false;
        continue;
      }
      if (!field) {
        core::skip_value(r);
        continue;
      }
      const std::uint8_t t = r.byte();
      if (t == Tags::kText || t == Tags::kTextRef) {
        *field = r.text(t);
      } else if (t != Tags::kNull || field != &name) {
        return false;  // a callable's name may be null: it is never read
      }
    }
    if (!qual || !type) return false;
    std::string id = path;
    id.append("::").append(*qual);
    share.ids[at] = std::move(id);
    if (!is_function_kind(*type)) {
      if (!name) return false;
      share.named.emplace_back(std::string(*name), at);
    }
  }
  return true;
}

OwnerShare owner_share(const Json& r) {
  OwnerShare share;
  const std::string& path = rec::need_str(r, "path");
  auto take = [&](std::string&& id, const std::string* name) {
    if (name) share.named.emplace_back(*name, share.ids.size());
    share.ids.push_back(std::move(id));
  };
  const Json* structure = rec::get(r, "structure");
  bool read = false;
  if (structure && core::is_packed(*structure) && !core::is_rows(*structure)) {
    const Json::binary_t& tape = structure->get_binary();
    core::TapeReader reader(tape.data(), tape.data() + tape.size());
    read = tape_owners(reader, path, share) && reader.at_end();
    if (!read) share = OwnerShare();
  }
  if (structure && !read) {
    Json held;
    walk_owners(rec::plain_scope(*structure, held), path, take);
  }
  share.own.reserve(share.ids.size());
  for (const std::string& id : share.ids) share.own.insert(id);
  return share;
}

// The owner tables of a whole run, read by the record whose keys are
// being placed. When no path repeats or holds a ":", an id's first "::"
// ends its path, so a scope key path::qual can only name an item of its own
// record: the record's own ids answer, and the whole set is built only for
// a run with such paths.
struct RunOwners {
  std::vector<OwnerShare> shares;
  std::optional<core::OrderedSet<std::string_view>> all_ids;  // only for a run with such paths
  // Bare name -> (how many non-callable items bear it, the first one's id).
  core::OrderedMap<std::string_view, std::pair<std::size_t, std::string_view>> by_name;
};

RunOwners run_owners(const Json& records, unsigned threads) {
  RunOwners run;
  run.shares.resize(records.size());
  assemble::parallel_for(records.size(), threads, [&](std::size_t i) { run.shares[i] = owner_share(records[i]); });
  bool shared_paths = false;
  {
    core::OrderedSet<std::string_view> paths;
    paths.reserve(records.size());
    for (const Json& r : records) {
      const std::string& path = r.find("path")->get_ref<const std::string&>();  // read by owner_share
      if (!paths.insert(path) || path.find(':') != std::string::npos) shared_paths = true;
    }
  }
  std::size_t ids = 0, named = 0;
  for (const OwnerShare& s : run.shares) ids += s.ids.size(), named += s.named.size();
  if (shared_paths) {
    run.all_ids.emplace();
    run.all_ids->reserve(ids);
    for (const OwnerShare& s : run.shares)
      for (const std::string& id : s.ids) run.all_ids->insert(id);
  }
  run.by_name.reserve(named);
  for (const OwnerShare& s : run.shares)
    for (const auto& [name, at] : s.named) {
      auto [slot, fresh] = run.by_name.try_emplace(name);
      if (fresh) slot->second = s.ids[at];
      ++slot->first;
    }
  return run;
}

struct RecordOwners final : OwnerLookup {
  RecordOwners(const RunOwners& r, const OwnerShare& s) : run(r), own(s) {}
  bool is_real(std::string_view id) const override {
    return run.all_ids ? run.all_ids->contains(id) : own.own.contains(id);
  }
  std::optional<std::string> single_owner(std::string_view bare) const override {
    const auto* e = run.by_name.find(bare);
    if (e && e->first == 1) return std::string(e->second);
    return std::nullopt;
  }
  const RunOwners& run;
  const OwnerShare& own;
};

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
  for (Json& e : const_cast<Json&>(rec::list_or_empty(&from, what))) to.push_back(std::move(e));
}

// The list of a defs name in a scope's names, appended empty when new;
// `search`: whether the name may be there already.
inline Json& name_slot(Json& names, const std::string& name, bool search) {
  auto it = search ? names.find(name) : names.end();
  return it != names.end() ? *it : assemble::append_key(names, name, Json::array());
}

}  // namespace

ScopeOwners scope_owner_tables(const Json& results) {
  ScopeOwners out;
  auto take = [&](std::string&& id, const std::string* name) {
    if (name) out.owner_by_name[*name].push_back(id);
    out.real_ids.insert(id);
  };
  for (const Json& r : rec::list_or_empty(&results, "results")) {
    const std::string& path = rec::need_str(r, "path");
    if (const Json* structure = rec::get(r, "structure")) walk_owners(*structure, path, take);
  }
  return out;
}

std::string bare_owner_name(std::string_view qual) {
  if (const auto at = qual.rfind("::"); at != std::string_view::npos) qual = qual.substr(at + 2);
  if (const auto dot = qual.rfind('.'); dot != std::string_view::npos) qual = qual.substr(dot + 1);
  return rec::untagged(qual);
}

std::string scope_def_id(std::string_view path, std::string_view qual, const OwnerLookup& owners) {
  std::string key = std::string(path) + "::" + std::string(qual);
  if (qual == "<module>" || owners.is_real(key)) return key;
  if (auto owner = owners.single_owner(bare_owner_name(qual))) return std::move(*owner);
  return key;
}

ScopeFragment scope_fragment(Json& r, const OwnerLookup& owners) {
  const std::string path = rec::need_str(r, "path");
  Json scope_defs = pop(r, "_scope_defs");
  for (const char* key : kScaffolding) pop(r, key);
  Json scope_flow = pop(r, "_scope_flow");
  core::unpacked(scope_flow);

  ScopeFragment frag;
  Json& quals = const_cast<Json&>(rec::map_or_empty(&scope_defs, "_scope_defs"));
  frag.defs.reserve(quals.size());  // the index below views the keys in place
  core::OrderedMap<std::string_view, std::size_t> at;
  for (auto& [qual, names] : quals.items()) {
    std::string id = scope_def_id(path, qual, owners);
    const std::size_t* have = at.find(id);
    if (!have && core::is_packed_lists_by_key(names)) {
      // A scope's names folded into an empty table are the names as they
      // are: the packed entry is taken whole.
      frag.defs.emplace_back(std::move(id), std::move(names));
      at.set(frag.defs.back().first, frag.defs.size() - 1);
      continue;
    }
    core::unpacked(names);
    if (!have) {
      frag.defs.emplace_back(std::move(id), Json::object());
      at.set(frag.defs.back().first, frag.defs.size() - 1);
    }
    Json& by_name = core::unpacked(have ? frag.defs[*have].second : frag.defs.back().second);
    // Names of one scope key are distinct: only a shared id needs the search.
    const bool search = have != nullptr;
    fold_names(
        by_name, const_cast<Json&>(rec::map_or_empty(&names, "a scope's names")).items(),
        [search](Json& held, const std::string& name) -> Json& { return name_slot(held, name, search); },
        [](Json& list, Json& entries) { extend(list, entries, "a name's entries"); });
  }

  Json& flow_quals = const_cast<Json&>(rec::map_or_empty(&scope_flow, "_scope_flow"));
  frag.flow.reserve(flow_quals.size());
  for (auto& [qual, lines] : flow_quals.items()) frag.flow.emplace_back(path + "::" + qual, std::move(lines));
  return frag;
}

std::pair<Json, Json> scope_tables_for_file(Json& r, const OwnerLookup& owners) {
  ScopeFragment frag = scope_fragment(r, owners);
  Json defs = Json::object(), flow = Json::object();
  auto& defs_pairs = static_cast<Pairs&>(defs.get_ref<Json::object_t&>());
  defs_pairs.reserve(frag.defs.size());
  for (auto& [id, names] : frag.defs) defs_pairs.emplace_back(std::move(id), std::move(names));
  auto& flow_pairs = static_cast<Pairs&>(flow.get_ref<Json::object_t&>());
  flow_pairs.reserve(frag.flow.size());
  for (auto& [id, lines] : frag.flow) flow_pairs.emplace_back(std::move(id), std::move(lines));
  return {std::move(defs), std::move(flow)};
}

namespace {

// The fragments' entries under `part` in record order, into one object:
// a key met again keeps its first place and is combined with the later
// value. The pairs are reserved whole, so the index views their keys.
template <class Combine>
Json merge_fragments(std::vector<ScopeFragment>& frags, std::vector<std::pair<std::string, Json>> ScopeFragment::*part,
                     Combine combine) {
  std::size_t total = 0;
  for (const ScopeFragment& f : frags) total += (f.*part).size();
  Json out = Json::object();
  auto& pairs = static_cast<Pairs&>(out.get_ref<Json::object_t&>());
  pairs.reserve(total);
  core::OrderedMap<std::string_view, std::size_t> at;
  at.reserve(total);
  for (ScopeFragment& f : frags) {
    for (auto& [key, value] : f.*part) {
      if (const std::size_t* have = at.find(key)) {
        combine(pairs[*have].second, value);
        continue;
      }
      pairs.emplace_back(std::move(key), std::move(value));
      at.set(pairs.back().first, pairs.size() - 1);
    }
    (f.*part).clear();
  }
  return out;
}

}  // namespace

std::pair<Json, Json> build_scope_tables(Json& results, unsigned threads) {
  Json& records = const_cast<Json&>(rec::list_or_empty(&results, "results"));
  const RunOwners owners = run_owners(records, threads);
  std::vector<ScopeFragment> frags(records.size());
  assemble::parallel_for(records.size(), threads, [&](std::size_t i) {
    const RecordOwners lookup(owners, owners.shares[i]);
    frags[i] = scope_fragment(records[i], lookup);
  });
  Json defs, flow;
  assemble::parallel_for(2, threads, [&](std::size_t k) {
    if (k == 0) {
      // A re-homed id filled by several files: its names fold, never replace.
      defs = merge_fragments(frags, &ScopeFragment::defs, [](Json& existing, Json& names) {
        fold_names(
            core::unpacked(existing), core::unpacked(names).items(),
            [](Json& held, const std::string& name) -> Json& { return name_slot(held, name, true); },
            [](Json& list, Json& entries) { extend(list, entries, "a name's entries"); });
      });
    } else {
      flow = merge_fragments(frags, &ScopeFragment::flow, [](Json& existing, Json& lines) { existing = std::move(lines); });
    }
  });
  return {std::move(defs), std::move(flow)};
}

}  // namespace terrain2::assemble
