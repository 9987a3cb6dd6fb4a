// The whole-codebase tables of cross-file resolution, as the resolver reads
// them: symbol tables, import evidence, class ancestry and instance types.
// Every table keeps insertion order and answers lookups through a hash
// index, so resolving every call of a large project stays near linear.
//
// The algorithms that other passes share (class lookup by name, the class
// chain, the base resolver) read their tables through the small lookup
// interfaces at the end, so that one implementation serves these C++ tables
// and a host caller's own tables alike.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// NodeId -> the id of its immediate container; nullopt for a module node.
using NodeTable = OrderedMap<std::string, std::optional<std::string>>;
// Bare name -> ids registered under it, in registration order.
using NameIndex = OrderedMap<std::string, IdList>;
// (container id, bare name) -> the callable's id.
using MemberTable = OrderedMap<StrPair, std::string>;
using IdSet = OrderedSet<std::string>;
using PairSet = OrderedSet<StrPair>;

struct SymbolTables {
  NodeTable nodes;
  NameIndex top_level_by_name;
  MemberTable members_by_parent_and_name;
  NameIndex top_level_classes_by_name;
  IdSet static_ids;

  // The container of `id`: nullptr when `id` has no entry or is a module node.
  const std::string* parent(std::string_view id) const {
    const auto* p = nodes.find(id);
    return p && *p ? &**p : nullptr;
  }
  const IdList* top_level(std::string_view name) const { return top_level_by_name.find(name); }
  const IdList* classes(std::string_view name) const { return top_level_classes_by_name.find(name); }
  const std::string* member(std::string_view parent, std::string_view name) const {
    return members_by_parent_and_name.find({parent, name});
  }
  bool is_static(std::string_view id) const { return static_ids.contains(id); }
};

// File path -> whole-module alias -> imported file path.
using ModuleAliases = OrderedMap<std::string, OrderedMap<std::string, std::string>>;
// File path -> local name -> (imported file path, imported name).
using NameBindings = OrderedMap<std::string, OrderedMap<std::string, StrPair>>;

// One class's declared base texts and the path of its file.
struct RawBases {
  std::string path;
  std::vector<std::string> texts;
};
// Class id -> its declared bases, classes in walk order.
using RawExtends = OrderedMap<std::string, RawBases>;
// Class id -> resolved base ids (declared order, then merged partners).
using ClassBases = OrderedMap<std::string, std::vector<std::string>>;
// File path -> module-scope name -> its DefEntry list (points into the
// records, which must outlive the table).
using ModuleDefs = OrderedMap<std::string, OrderedMap<std::string, const core::Json*>>;

struct ClassAncestry {
  IdSet class_ids;
  ClassBases class_bases;
  PairSet merged_links;

  bool is_class(std::string_view id) const { return class_ids.contains(id); }
  const std::vector<std::string>* bases(std::string_view id) const { return class_bases.find(id); }
};

// Lines over which a variable holds an instance of `type`; end_line is not
// covered, and nullopt runs to the end of the scope.
struct InstanceInterval {
  std::string type;
  std::int64_t start_line = 0;
  std::optional<std::int64_t> end_line;

  bool covers(std::int64_t line) const { return start_line <= line && (!end_line || line < *end_line); }
  bool operator==(const InstanceInterval&) const = default;
};
using VarIntervals = OrderedMap<std::string, std::vector<InstanceInterval>>;
// Scope id (or class id, for fields) -> variable -> intervals.
using InstanceTypes = OrderedMap<std::string, VarIntervals>;

// ---- Read access shared by the algorithms ----

// Name -> candidate ids (a top_level_classes_by_name table).
struct ClassLookup {
  virtual ~ClassLookup() = default;
  virtual const std::vector<std::string>* candidates(std::string_view name) const = 0;
};
// File -> local name -> (imported file, imported name).
struct BindingLookup {
  virtual ~BindingLookup() = default;
  virtual const StrPair* binding(std::string_view file, std::string_view local) const = 0;
};
// File -> module-scope name -> DefEntry list (a JSON list).
struct ModuleDefsLookup {
  virtual ~ModuleDefsLookup() = default;
  virtual const core::Json* entries(std::string_view file, std::string_view name) const = 0;
};
// A set of paths.
struct PathLookup {
  virtual ~PathLookup() = default;
  virtual bool contains(std::string_view path) const = 0;
};

struct NameIndexLookup final : ClassLookup {
  explicit NameIndexLookup(const NameIndex& t) : table(t) {}
  const std::vector<std::string>* candidates(std::string_view name) const override {
    const IdList* l = table.find(name);
    return l ? &l->ids() : nullptr;
  }
  const NameIndex& table;
};

struct NameBindingsLookup final : BindingLookup {
  explicit NameBindingsLookup(const NameBindings& t) : table(t) {}
  const StrPair* binding(std::string_view file, std::string_view local) const override {
    const auto* inner = table.find(file);
    return inner ? inner->find(local) : nullptr;
  }
  const NameBindings& table;
};

struct ModuleDefsTableLookup final : ModuleDefsLookup {
  explicit ModuleDefsTableLookup(const ModuleDefs& t) : table(t) {}
  const core::Json* entries(std::string_view file, std::string_view name) const override {
    const auto* inner = table.find(file);
    if (!inner) return nullptr;
    const auto* e = inner->find(name);
    return e ? *e : nullptr;
  }
  const ModuleDefs& table;
};

struct IdSetLookup final : PathLookup {
  explicit IdSetLookup(const IdSet& s) : set(s) {}
  bool contains(std::string_view path) const override { return set.contains(path); }
  const IdSet& set;
};

}  // namespace terrain2::resolve
