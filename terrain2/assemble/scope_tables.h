// The map's scope tables: every file's per-scope bindings and control-flow
// lines lifted from its scaffolding (_scope_defs, _scope_flow) into the two
// tables `defs` and `flow`, keyed by scope id. Field writes filed under a
// class the file does not declare (C++ out-of-line members) are re-homed
// onto the one non-callable item of that name in the codebase.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// real_ids: the id of every structure item at any depth; owner_by_name: bare
// name -> ids of the non-callable items of that name, record order, then
// pre-order (repeats kept).
struct ScopeOwners {
  core::OrderedSet<std::string> real_ids;
  core::OrderedMap<std::string, std::vector<std::string>> owner_by_name;
};

// Reads only "path" and "structure" of each record.
ScopeOwners scope_owner_tables(const core::Json& results);

// What re-homing asks of the owner tables, so the tables of a host caller
// serve as well as ScopeOwners.
struct OwnerLookup {
  virtual ~OwnerLookup() = default;
  virtual bool is_real(std::string_view id) const = 0;
  // The owner id when exactly one is listed under `bare`.
  virtual std::optional<std::string> single_owner(std::string_view bare) const = 0;
};

struct ScopeOwnersLookup final : OwnerLookup {
  explicit ScopeOwnersLookup(const ScopeOwners& o) : owners(o) {}
  bool is_real(std::string_view id) const override { return owners.real_ids.contains(id); }
  std::optional<std::string> single_owner(std::string_view bare) const override {
    const auto* ids = owners.owner_by_name.find(bare);
    if (ids && ids->size() == 1) return ids->front();
    return std::nullopt;
  }
  const ScopeOwners& owners;
};

// A scope key's bare owner name: the text after its last "::", then after
// that part's last ".", unique-id tags removed.
std::string bare_owner_name(std::string_view qual);

// The defs id of scope key `qual` of the file at `path`: path::qual, or the
// one owner of the key's bare name when path::qual names no item ("<module>"
// is never re-homed).
std::string scope_def_id(std::string_view path, std::string_view qual, const OwnerLookup& owners);

// One record's share of the two tables, keys distinct within each list, in
// the order the objects of scope_tables_for_file list them. A packed scope
// entry (core/packed.h) holding lists by name stays packed under an id met
// first; names folded into an id met again are made plain.
struct ScopeFragment {
  std::vector<std::pair<std::string, core::Json>> defs, flow;
};
ScopeFragment scope_fragment(core::Json& r, const OwnerLookup& owners);

// One record's (defs fragment, flow fragment); removes _scope_defs,
// _scope_flow, recv_scopes, _static_fns and _impl_types from it. The
// entries and flow lists are moved out of the record.
std::pair<core::Json, core::Json> scope_tables_for_file(core::Json& r, const OwnerLookup& owners);

// (defs, flow) over all records, fragments merged in record order: defs
// lists are extended per name, a later flow list replaces an earlier one.
// A record's packed structure is read a record at a time, and its packed
// scope entries stay packed where nothing folds into them.
// With threads > 1 the owner tables, the fragments and the two merges run
// in parallel (the same tables, the same first error).
std::pair<core::Json, core::Json> build_scope_tables(core::Json& results, unsigned threads = 1);

}  // namespace terrain2::assemble
