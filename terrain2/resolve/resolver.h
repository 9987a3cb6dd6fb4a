// Call resolution: the resolution tables bundle, the evidence ladder that
// turns one stored call's callee text into the id of the function, method
// or class it reaches (or nothing), and the call-edge pass that marks every
// stored call with its outcome.
//
// The resolver reads its tables through `TableView`, so one implementation
// serves the C++ bundle (`BundleView`) and a host caller's own tables alike.
// The view indexes what the rungs look up (the ids of one name by file,
// by tag-stripped id, class-chain answers) so that resolving every call of a
// large project stays near linear in the number of calls.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/text_arena.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// The eleven whole-codebase tables of call and reference resolution, in the
// bundle's key order.
struct ResolutionTables {
  NodeTable nodes;
  NameIndex top_level_by_name;
  MemberTable members;
  NameIndex top_level_classes;
  IdSet static_ids;
  ModuleAliases module_aliases;
  NameBindings name_bindings;
  IdSet class_ids;
  ClassBases class_bases;
  PairSet merged_links;
  InstanceTypes instance_of;
};

// The bundle over every record of a run (symbol tables, import evidence,
// ancestry, instance types). Reads the records only; with threads > 1 the
// per-file shares are made in parallel (the same bundle, the same first
// error).
ResolutionTables call_tables(const core::Json& results, unsigned threads = 1);
// Moves the symbol indexes into the bundle's tables.
void take_symbols(ResolutionTables& t, SymbolTables&& s);

// The ids listed under one name, with indexes built on first use: the
// entries that lie in a given file, and the first entry with a given
// tag-stripped form. Short lists are scanned instead.
class Candidates {
 public:
  explicit Candidates(const std::vector<std::string>& ids) : ids_(&ids) {}
  explicit Candidates(std::vector<std::string>&& owned) : owned_(std::move(owned)), ids_(&owned_) {}
  Candidates(const Candidates&) = delete;
  Candidates& operator=(const Candidates&) = delete;

  const std::vector<std::string>& ids() const { return *ids_; }
  std::size_t size() const { return ids_->size(); }
  bool empty() const { return ids_->empty(); }

  // The first entry that lies in `path` (begins with path and "::").
  const std::string* first_in_file(std::string_view path) const;
  // How many entries lie in `path`; `only` receives the first of them.
  std::size_t count_in_file(std::string_view path, const std::string** only) const;
  // Calls f(id) for each entry lying in `path`, in list order.
  template <class F>
  void each_in_file(std::string_view path, F&& f) const {
    if (const auto* pos = file_positions(path)) {
      for (std::uint32_t i : *pos) f((*ids_)[i]);
    } else if (!indexed()) {
      for (const auto& id : *ids_)
        if (in_path(id, path)) f(id);
    }
  }
  // The first entry whose tag-stripped form equals `want`.
  const std::string* first_untagged(std::string_view want) const;
  // Whether every entry has the same text after its first "::".
  bool one_qualified_name() const;

 private:
  static bool in_path(std::string_view id, std::string_view path);
  bool indexed() const;
  const std::vector<std::uint32_t>* file_positions(std::string_view path) const;

  std::vector<std::string> owned_;
  const std::vector<std::string>* ids_;
  mutable std::unique_ptr<std::unordered_map<std::string_view, std::vector<std::uint32_t>>> by_file_;
  mutable std::unique_ptr<std::unordered_map<std::string, std::uint32_t>> by_untagged_;
  mutable std::optional<bool> one_qualified_;
};

// One file's whole-module aliases: alias -> imported file path.
struct AliasMap {
  virtual ~AliasMap() = default;
  virtual bool empty() const = 0;
  virtual const std::string* find(std::string_view alias) const = 0;
};
// One file's named imports: local name -> (imported file path, its name there).
struct BindingMap {
  virtual ~BindingMap() = default;
  virtual bool empty() const = 0;
  virtual const StrPair* find(std::string_view local) const = 0;
};
// The local names a file's own import statements bind (ImportShadows).
struct ImportNames {
  virtual ~ImportNames() = default;
  // nullptr when no import binds `name`; else whether the binding import
  // resolved into the project.
  virtual const bool* find(std::string_view name) const = 0;
};
// The names the calling scope binds.
struct LocalNames {
  virtual ~LocalNames() = default;
  virtual bool empty() const = 0;
  virtual bool contains(std::string_view name) const = 0;
};

// Read access to a bundle. Returned pointers stay valid while the view and
// its tables live; the tables must not change meanwhile (the memos below
// rely on it).
class TableView {
 public:
  virtual ~TableView() = default;

  // nodes: whether `id` is known; its parent (nullptr when absent or null).
  virtual bool has_node(std::string_view id) const = 0;
  virtual const std::string* parent(std::string_view id) const = 0;
  // top_level_by_name, top_level_classes (nullptr when the name is absent).
  virtual const Candidates* functions(std::string_view name) const = 0;
  virtual const Candidates* classes(std::string_view name) const = 0;
  virtual bool classes_empty() const = 0;
  // members: (parent, bare name) -> member id.
  virtual const std::string* member(std::string_view parent, std::string_view name) const = 0;
  virtual bool statics_empty() const = 0;
  virtual bool is_static(std::string_view id) const = 0;
  // class_ids (a null table is told apart from an empty one).
  virtual bool has_class_ids() const = 0;
  virtual bool is_class(std::string_view id) const = 0;
  virtual const std::vector<std::string>* bases(std::string_view cls) const = 0;
  // instance_of (a null table is told apart from an empty one).
  virtual bool has_instance_of() const = 0;
  virtual const std::vector<InstanceInterval>* intervals(std::string_view scope, std::string_view var) const = 0;
  // A file's own entries of module_aliases and name_bindings, nullptr when
  // it has none.
  virtual std::unique_ptr<AliasMap> aliases_of(std::string_view file) const = 0;
  virtual std::unique_ptr<BindingMap> bindings_of(std::string_view file) const = 0;

  // The class-chain lookup of `cls` for `method` (own class first, then the
  // bases depth-first, left to right), remembered per pair.
  const std::string* chain(std::string_view cls, std::string_view method) const;
  // The distinct chain hits of `method` over every class listed under
  // `name` in files of `family`, in first-found order, remembered.
  const std::vector<const std::string*>& chain_hits(std::string_view name, std::string_view method,
                                                    std::string_view family = {}) const;

  // The entries of a list that lie in files of `family` (language_family):
  // the list itself when every entry does or the family is unknown, else a
  // subset remembered per list. nullptr for nullptr.
  const Candidates* of_family(const Candidates* list, std::string_view family) const;
  const Candidates* family_functions(std::string_view name, std::string_view family) const {
    return of_family(functions(name), family);
  }
  const Candidates* family_classes(std::string_view name, std::string_view family) const {
    return of_family(classes(name), family);
  }

 private:
  mutable OrderedMap<StrPair, const std::string*> chain_memo_;
  mutable OrderedMap<StrPair, std::vector<const std::string*>> hits_memo_;
  mutable std::map<std::pair<const Candidates*, std::string>, std::unique_ptr<Candidates>> family_memo_;
};

// A bundle's node and member tables with each id's text held once: the
// node table keeps its keys, and a node's parent and a member's container
// and id point at them (an id that is no node's key is kept beside them
// once); the members' names are kept in an arena. Answers as the two tables
// did. Pointers into it stay good while it lives.
class HeldIds {
 public:
  // Takes over the keys of `nodes` and the texts of `members`: the two are
  // left to be freed, their look-ups no longer good.
  HeldIds(NodeTable& nodes, MemberTable& members);
  HeldIds(const HeldIds&) = delete;
  HeldIds& operator=(const HeldIds&) = delete;
  HeldIds(HeldIds&&) = default;  // the texts stay where they are

  bool has_node(std::string_view id) const { return nodes_.contains(id); }
  const std::string* parent(std::string_view id) const {
    const auto* p = nodes_.find(id);
    return p ? *p : nullptr;
  }
  const std::string* member(std::string_view parent, std::string_view name) const {
    const auto* m = members_.find({parent, name});
    return m ? *m : nullptr;
  }

 private:
  // The held text equal to `id`: a node's key, else a kept copy.
  const std::string* held(const std::string& id);

  OrderedMap<std::string, const std::string*> nodes_;  // nullptr: a module node
  std::deque<std::string> others_;                     // never moved as it grows
  OrderedMap<std::string_view, const std::string*> other_at_;
  core::TextArena names_;
  OrderedMap<StrPairView, const std::string*> members_;
};

// A view of a C++ bundle; with `ids`, its nodes and members are read there
// (the bundle's two tables were taken over by it).
class BundleView final : public TableView {
 public:
  explicit BundleView(const ResolutionTables& t, const HeldIds* ids = nullptr) : t_(t), ids_(ids) {}

  bool has_node(std::string_view id) const override { return ids_ ? ids_->has_node(id) : t_.nodes.contains(id); }
  const std::string* parent(std::string_view id) const override;
  const Candidates* functions(std::string_view name) const override;
  const Candidates* classes(std::string_view name) const override;
  bool classes_empty() const override { return t_.top_level_classes.empty(); }
  const std::string* member(std::string_view parent, std::string_view name) const override {
    return ids_ ? ids_->member(parent, name) : t_.members.find({parent, name});
  }
  bool statics_empty() const override { return t_.static_ids.empty(); }
  bool is_static(std::string_view id) const override { return t_.static_ids.contains(id); }
  bool has_class_ids() const override { return true; }
  bool is_class(std::string_view id) const override { return t_.class_ids.contains(id); }
  const std::vector<std::string>* bases(std::string_view cls) const override { return t_.class_bases.find(cls); }
  bool has_instance_of() const override { return true; }
  const std::vector<InstanceInterval>* intervals(std::string_view scope, std::string_view var) const override;
  std::unique_ptr<AliasMap> aliases_of(std::string_view file) const override;
  std::unique_ptr<BindingMap> bindings_of(std::string_view file) const override;

  const ResolutionTables& tables() const { return t_; }

 private:
  const Candidates* wrap(const IdList* list) const;

  const ResolutionTables& t_;
  const HeldIds* ids_;
  mutable std::unordered_map<const IdList*, std::unique_ptr<Candidates>> wrapped_;
};

// One call to resolve: the resolver's arguments besides the tables.
struct CalleeQuery {
  std::string_view callee;
  std::string_view file_path;
  std::string_view caller_id;
  const AliasMap* module_aliases = nullptr;  // the calling file's; nullptr: none
  const BindingMap* name_bindings = nullptr;  // the calling file's; nullptr: none
  std::optional<std::int64_t> line;
  std::string_view language;
  std::vector<std::string>* ambiguous_out = nullptr;  // only appended to
  const LocalNames* caller_locals = nullptr;          // nullptr: none
  const ImportNames* import_names = nullptr;          // the calling file's; nullptr: none
};

// The id the call reaches, proved by evidence, or nullptr. Contested
// candidates are appended to `ambiguous_out` when it is given. The result
// points into the view's tables.
const std::string* resolve_callee(const CalleeQuery& q, const TableView& t);

// (caller id, callee id) -> the CallSites of the calls between them, pairs
// in the order first met.
using EdgeFragment = OrderedMap<StrPair, core::Json>;

// A mark written on a call record: the call's position in the record's
// `calls`, and either resolved (ambiguous is null) or the ambiguous list.
struct CallMark {
  std::size_t index;
  core::Json ambiguous;
};

// Resolves the calls of one record, writes the marks on its call records
// (and, when given, into `marks` as they are written) and returns the
// file's edge fragment. The bundle is not changed.
EdgeFragment resolve_calls_for_file(core::Json& f, const TableView& t, std::vector<CallMark>* marks = nullptr);
EdgeFragment resolve_calls_for_file(core::Json& f, const ResolutionTables& T);

// Moves a fragment's pairs into `edges`; a pair already present takes the
// later list. The fragment is left empty.
void merge_edge_fragment(EdgeFragment& edges, EdgeFragment&& fragment);
// The EdgeRecord of one pair; with `packed`, packed (core/packed.h).
core::Json edge_record(std::string caller, std::string callee, core::Json sites, bool packed);
// One EdgeRecord {caller, callee, sites} per pair, in the map's order.
core::Json edge_records(const EdgeFragment& edges);
// The same, moving the pairs' texts and sites out of `edges` (with
// threads > 1 the rows are made in parallel). With `packed`, each row is
// packed (core/packed.h) as it is made.
core::Json edge_records(EdgeFragment&& edges, unsigned threads = 1, bool packed = false);

// The map's edges over every record; marks the records' call records.
// `marks`, when given, receives each record's marks as they are written
// (one list per record, in the order of `results`), so that what was marked
// before a failure is known.
core::Json resolve_call_edges(core::Json& results, std::vector<std::vector<CallMark>>* marks = nullptr);

}  // namespace terrain2::resolve
