// Class ancestry: which items are classes and what bases they declare, the
// resolution of a declared base text to a class on evidence, the links
// between several declarations of one logical type (reopened Ruby classes,
// orphan Rust impl blocks), the class-chain member lookup, and the map's
// inheritance rows.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// Adds one FileRecord's class ids (every non-callable item, at any depth)
// and each class's declared base texts to the containers.
void collect_raw_extends(const core::Json& f, IdSet& class_ids, RawExtends& raw);

// resolve_base: one declared base text of a class in `file_path` to a class
// id, or nullopt. The ladder runs on the text's bare name: a class of that
// name in the same file, the file's import binding of it, a class unique in
// the codebase; failing all three, one hop through a module-level alias
// assignment of the file. The tables are read at each call, never copied.
class BaseResolver {
 public:
  BaseResolver(const ClassLookup& top_level_classes, const BindingLookup& name_bindings,
               const ModuleDefsLookup& module_defs)
      : classes_(top_level_classes), bindings_(name_bindings), defs_(module_defs) {}
  std::optional<std::string> operator()(std::string_view name, std::string_view file_path) const;

 private:
  std::optional<std::string> class_named(std::string_view simple, std::string_view file_path) const;
  std::optional<std::string> alias_base(std::string_view simple, std::string_view file_path) const;

  const ClassLookup& classes_;
  const BindingLookup& bindings_;
  const ModuleDefsLookup& defs_;
};

// A base text's bare name: cut before the first "<", "[" or "(", stripped,
// then the part after the last "." and after the last "::".
std::string_view base_bare_name(std::string_view text);

// File path -> the module-scope definition table of its record's
// _scope_defs (a later record with the same path replaces an earlier one).
// Points into `results`.
ModuleDefs module_defs_of(const core::Json& results);

// class ids, each class's resolved bases (then merged partners), and the
// merged-declaration link pairs.
ClassAncestry build_class_ancestry(const core::Json& results, const NameIndex& top_level_classes,
                                   const NameBindings& name_bindings, unsigned threads = 1);

// Appends each declaration's partners to its bases (creating the list of a
// linked class without one) and returns the link pairs, one per direction.
// Idempotent. Ruby groups take their members in the order of their files in
// `results`, ties in the order of `class_ids`.
PairSet merge_ancestry_links(const core::Json& results, const IdSet& class_ids, ClassBases& class_bases,
                              const ClassLookup& top_level_classes);

// The same over a caller's class_bases table held in any tree view (`bases`
// its entries, read in its order): the lists of the caller's classes grow by
// the bases appended, a linked class without one gets a new list.
template <class Tree>
PairSet merge_ancestry_links_into(typename Tree::Value& table, const core::Json& results, const IdSet& class_ids,
                                  ClassBases bases, const ClassLookup& top_level_classes) {
  std::vector<std::size_t> had;
  had.reserve(bases.size());
  for (const auto& e : bases) had.push_back(e.value.size());
  PairSet links = merge_ancestry_links(results, class_ids, bases, top_level_classes);
  std::size_t i = 0;
  for (const auto& e : bases) {
    const bool known = i < had.size();
    const std::size_t from = known ? had[i++] : 0;
    if (known && e.value.size() == from) continue;
    const typename Tree::Value key = Tree::text(e.key);
    typename Tree::Value list = known ? Tree::find_at(table, key) : Tree::new_list();
    for (std::size_t k = from; k < e.value.size(); ++k) Tree::append(list, Tree::text(e.value[k]));
    if (!known || !Tree::shares) Tree::put(table, key, list);
  }
  return links;
}

// The map's inheritance rows ({subclass, base}), link pairs left out.
core::Json build_inheritance_edges(const core::Json& results);
// The same rows from an ancestry already built over the records.
core::Json inheritance_rows(const ClassBases& class_bases, const PairSet& merged_links);

// The class-chain lookup over any graph: `g.visit(c)` marks c and answers
// false when it was seen already; `g.member(c, method)` gives the member
// (false-ish when absent); `g.push_bases(c, stack)` pushes c's bases in
// reverse order. A pre-order depth-first walk with bases left to right, on
// an explicit stack, so no ancestry depth can exhaust the call stack.
template <class Graph>
auto walk_class_chain(Graph& g, typename Graph::Id start, std::string_view method) -> typename Graph::Result {
  std::vector<typename Graph::Id> stack;
  stack.push_back(std::move(start));
  while (!stack.empty()) {
    typename Graph::Id cls = std::move(stack.back());
    stack.pop_back();
    if (!g.visit(cls)) continue;
    if (auto hit = g.member(cls, method)) return hit;
    g.push_bases(cls, stack);
  }
  return typename Graph::Result{};
}

// Visited classes of one lookup (views into the tables and `cls_id`).
using ChainSeen = std::unordered_set<std::string_view>;

// The first member named `method` on `cls_id` or its ancestors, or nullptr.
// `seen` receives every class visited; pass a fresh set on every call.
const std::string* resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                           const ClassBases& class_bases, const MemberTable& members,
                                           ChainSeen& seen);

}  // namespace terrain2::resolve
