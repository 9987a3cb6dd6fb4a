// The references table: the non-call uses of defined symbols (a constant
// read through its module, a function handed on as a value, an alias bound
// to a function). A mention becomes a reference only when the file's own
// import evidence, its own top level or a definition unique in the whole
// codebase proves its target; everything else is dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// (scope id, symbol id, kind): the key of one reference.
struct StrTriple {
  std::string scope, symbol, kind;
  bool operator==(const StrTriple&) const = default;
};
using StrTripleView = std::tuple<std::string_view, std::string_view, std::string_view>;

}  // namespace terrain2::resolve

template <>
struct core::KeyTraits<terrain2::resolve::StrTriple> {
  using StrTriple = terrain2::resolve::StrTriple;
  using View = terrain2::resolve::StrTripleView;
  static View view(const StrTriple& k) { return {k.scope, k.symbol, k.kind}; }
  static StrTriple make(View v) {
    return {std::string(std::get<0>(v)), std::string(std::get<1>(v)), std::string(std::get<2>(v))};
  }
  static std::size_t hash(View v) {
    std::size_t h = std::hash<std::string_view>{}(std::get<0>(v));
    for (std::string_view part : {std::get<1>(v), std::get<2>(v)})
      h ^= std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

namespace terrain2::resolve {

// The names bound at each file's module level, and which files bind a name.
struct ModuleDefNamesLookup {
  virtual ~ModuleDefNamesLookup() = default;
  // Whether `file` binds `name` at its module level.
  virtual bool defines(std::string_view file, std::string_view name) const = 0;
  // How many files of `family` (language_family; "" for any) bind `name`
  // at module level; `first` receives the first of them in table order.
  virtual std::size_t definers(std::string_view name, std::string_view family, const std::string** first) const = 0;
};

// File path -> the names of its `_scope_defs` entry "<module>", with the
// name -> files index the unique-definition rung reads.
class ModuleDefNames final : public ModuleDefNamesLookup {
 public:
  // Sets a file's names (a later call for the same path replaces them).
  void set(std::string_view file, IdSet names);
  const OrderedMap<std::string, IdSet>& by_file() const { return by_file_; }

  bool defines(std::string_view file, std::string_view name) const override;
  std::size_t definers(std::string_view name, std::string_view family, const std::string** first) const override;

 private:
  OrderedMap<std::string, IdSet> by_file_;
  // name -> the files binding it, in table order; built on first use
  mutable std::unique_ptr<OrderedMap<std::string, std::vector<const std::string*>>> by_name_;
};

// module_def_names over every record: an absent `_scope_defs` or "<module>"
// entry gives the empty set.
ModuleDefNames module_def_names_of(const core::Json& results);

// (scope id, symbol id, kind) -> the lines of the file's mentions with that
// triple, in mention order, repeats kept.
using RefsFragment = OrderedMap<StrTriple, std::vector<core::Json>>;

// The file's refs fragment; removes `mentions` from `f` before the first
// mention is read.
RefsFragment resolve_references_for_file(core::Json& f, const TableView& t, const ModuleDefNamesLookup& module_def_names);
RefsFragment resolve_references_for_file(core::Json& f, const ResolutionTables& T,
                                          const ModuleDefNamesLookup& module_def_names);

// Moves a fragment's entries into `refs`; an entry already present takes
// the later list. The fragment is left empty.
void merge_refs_fragment(RefsFragment& refs, RefsFragment&& fragment);
// The order of the reference rows: by the key triple, UTF-8 byte order
// (which is code-point order).
inline bool reference_less(const StrTripleView& a, const StrTripleView& b) { return a < b; }
// A reference row's sites from its lines: the distinct lines, ascending.
void distinct_lines(std::vector<std::int64_t>& lines);
// The ReferenceRecords {scope, symbol, kind, sites}: sorted by the key
// triple (ordinal order), sites the distinct lines ascending. With
// threads > 1 the sort and the rows run in parallel (the same rows, the
// same first error). With `packed`, each row is packed (core/packed.h) as
// it is made.
core::Json reference_records(const RefsFragment& refs, unsigned threads = 1, bool packed = false);

// The map's references over every record; removes `mentions` from each
// record as it is processed (records after a failing one keep theirs). The
// tables cover every record; only the first `count` records' mentions are
// resolved (and removed).
core::Json resolve_references(core::Json& results, std::size_t count = SIZE_MAX);

}  // namespace terrain2::resolve
