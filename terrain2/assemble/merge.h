// The map's merge: the files' fragments into the map's sections, in walk
// order. One set of rules for the directory driver and the incremental step:
// - edges, references, external calls and flow are keyed: a later file's
//   entry under a key replaces the earlier one's, and the key keeps its
//   first place (OrderedMap::set, KeyedObject::set);
// - defs is keyed by scope: a scope met again keeps its first place and
//   takes the later file's names (fold_names);
// - the edge rows follow the merged order; the reference rows go by
//   resolve::reference_less, each with its distinct lines ascending
//   (resolve::distinct_lines).
// The driver merges the fragments' values. The incremental step merges
// places (which file's which entry): its fragments stay in the state's
// form, and the state's holder makes the sections from the places.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/references.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// The defs rule for one scope met again: each of the later file's names
// folds into the held ones, a name met again has the later entries appended
// and a new name goes last. `slot(held, name)` is the held list of a name
// (appended empty when new), `extend(list, entries)` appends.
template <class Held, class Later, class Slot, class Extend>
void fold_names(Held& held, Later&& later, Slot&& slot, Extend&& extend) {
  for (auto&& [name, entries] : later) extend(slot(held, name), entries);
}

// What the external library surface reads of one external-call entry (the
// name of a kind it leaves out is never read) and of one import without
// resolved files, as owned texts.
struct SurfaceCall {
  std::optional<std::string> kind;
  std::string name;
  bool operator==(const SurfaceCall&) const = default;
};
struct SurfaceImport {
  std::string source, path;  // path: the file's, for a local-intent import
  bool local_intent = false;
  bool operator==(const SurfaceImport&) const = default;
};

// One file's fragment as the merge reads it: the keys of its five tables in
// the fragment's order, each reference's sites, each defs scope's names, and
// what the library surface reads of its external calls and of its post
// record's imports.
struct FragmentShape {
  struct Reference {
    rs::StrTriple key;
    std::vector<std::int64_t> sites;  // distinct, ascending
  };
  struct External {
    std::string scope;
    std::vector<SurfaceCall> calls;
  };
  struct Scope {
    std::string id;
    std::vector<std::string> names;
    bool operator==(const Scope&) const = default;
  };
  std::vector<core::StrPair> edges;
  std::vector<Reference> refs;
  std::vector<External> external;
  std::vector<Scope> defs;
  std::vector<std::string> flow;
  std::vector<SurfaceImport> unresolved;
};

// The five tables of a fragment, in the order of the map's sections.
enum Table : std::size_t { kEdges, kRefs, kExternal, kDefs, kFlow, kTables };

// Whether two shapes have the same keys in table t (for defs, the same
// names too): the merged places of one stand for the other.
bool same_keys(const FragmentShape& a, const FragmentShape& b, Table t);

// The entry-th entry of one table of the file at walk position `file`.
struct EntryRef {
  std::uint32_t file, entry;
  bool operator==(const EntryRef&) const = default;
};

// A scope of the merged defs: the first file's scope, and when later files
// share it, its names folded: each name with the places whose entries it
// takes, in order (the first place names the key).
struct MergedScope {
  struct Place {
    EntryRef scope;
    std::uint32_t name;
  };
  EntryRef first;
  std::vector<std::vector<Place>> names;  // empty: `first` alone holds the scope
};

// The merged sections as places: per keyed table the entries that stand,
// in the section's order (references in row order); defs by scope.
struct MergedSections {
  std::array<std::vector<EntryRef>, kTables> keyed;  // keyed[kDefs] stays empty
  std::vector<MergedScope> defs;
};

// Table t of the walk's shapes (in walk order) merged into `out`.
void merge_table(Table t, const std::vector<const FragmentShape*>& walk, MergedSections& out);

// The library surface's inputs: the walk's unresolved imports in walk
// order, the calls of the standing external entries in the section's order;
// views into the shapes.
SurfaceInputs surface_inputs(const std::vector<const FragmentShape*>& walk, const MergedSections& merged);

}  // namespace terrain2::assemble
