/*
 * Builds the symbol tables of a run in two stages. Each file record is first walked into tables of
 * its own, giving every item the id `path::qualified_name` and recording its parent, its callables
 * and its top-level types. The shares are then merged table by table in record order, so the
 * thread count does not affect the result. Only after the merge are C++ definitions written as
 * `Owner::m` moved from their module to their class, because the owner may be declared in another
 * record.
 */
#include "terrain2/resolve/symbols.h"

#include "core/depth.h"
#include "core/errors.h"
#include "deepcall/deepcall.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/family.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

using core::Json;
namespace rec = records;

namespace {

// A value that is not a string compares unequal instead of raising an error.
bool is_text(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

// Walk state for one record. `t` and `path` are references, so both must outlive the indexer, and
// `skip` has to be filled before `walk` starts.
struct FileIndexer {
  SymbolTables& t;
  const std::string& path;
  std::string module_id;
  bool ruby = false;
  IdSet skip;

  // Recurses depth-first, entering a parent before its children. `hoisted` makes the items count
  // as top-level although their parent is not the module node.
  void walk(const Json& items, const std::string& parent_id, bool hoisted) {
    core::DepthGuard guard;
    for (const Json& item : items) {
      std::string id = path + "::" + rec::need_str(item, "qualified_name");
      t.nodes.set(id, parent_id);
      const bool top = hoisted || parent_id == module_id;
      const Json& type = rec::need(item, "type");
      const bool callable = type.is_string() && is_function_kind(type.get_ref<const std::string&>());
      if (callable) {
        const std::string& name = rec::need_str(item, "name");
        if (top) t.top_level_by_name[name].add_unique(id);
        // Filed for nested and top-level callables alike, the latter under the module id. A second
        // callable with the same parent and name replaces the first here, while the name list
        // above keeps both if their ids differ.
        t.members_by_parent_and_name.set({parent_id, name}, id);
      } else if (top) {
        const std::string& name = rec::need_str(item, "name");
        // CSS rules from Python strings stay out of the class table: a tag
        // selector such as `main` must not contest a real definition's name.
        if (!skip.contains(id) && !is_text(type, "CssRule")) {
          t.top_level_classes_by_name[name].add_unique(id);
          if (ruby) {
            // A Ruby class named `A::B` is listed under `A::B` and also under `B`, so a lookup by
            // the bare name finds it.
            const auto cut = name.rfind("::");
            if (cut != std::string::npos)
              t.top_level_classes_by_name[std::string_view(name).substr(cut + 2)].add_unique(id);
          }
        }
      }
      // The item's own entries are already in the tables when a missing or null `children` raises
      // an error.
      const Json& children = rec::need(item, "children");
      if (children.is_null()) throw core::TypeError("children must be a list, not NoneType");
      // Hoisting passes through nested Ruby modules: in `module A; module B; class C`, C is still
      // top-level. It stops at a class, whose members are not hoisted.
      walk(rec::list_or_empty(&children, "children"), id, ruby && top && is_text(type, "Module"));
    }
  }
};

// Positions of "::" in `id`: the id lies in an included file when the text
// before one of them is an included path.
bool in_some_file(std::string_view id, const PathLookup& files) {
  // For `inc/a.h::ns::Foo` this tries `inc/a.h`, then `inc/a.h::ns`.
  for (std::size_t k = id.find("::"); k != std::string_view::npos; k = id.find("::", k + 1))
    if (files.contains(id.substr(0, k))) return true;
  return false;
}

}  // namespace

void index_file_symbols(const Json& f, SymbolTables& t) {
  const std::string& path = rec::need_str(f, "path");
  FileIndexer w{t, path, path + "::<module>", false, {}};
  // The module node is the root of the file's parent chain, hence no parent. It is added even when
  // the structure is empty.
  t.nodes.set(w.module_id, std::nullopt);
  for (const Json& e : rec::list_or_empty(rec::get(f, "_static_fns"), "_static_fns"))
    t.static_ids.insert(path + "::" + rec::as_str(e, "a _static_fns entry"));
  // Skipped ids still get a node and have their children walked; they are only kept out of the
  // class name table.
  for (const Json& e : rec::list_or_empty(rec::get(f, "_impl_types"), "_impl_types"))
    w.skip.insert(path + "::" + rec::as_str(e, "an _impl_types entry"));
  Json held;
  const Json& structure = rec::list_or_empty(rec::plain_structure(f, held), "structure");
  if (structure.empty()) return;
  w.ruby = is_text(rec::need(f, "language"), "ruby");
  w.walk(structure, w.module_id, false);
}

SymbolTables build_symbol_indexes(const Json& results, unsigned threads) {
  const Json& list = rec::list_or_empty(&results, "results");
  // Each file's share is indexed on its own, then the shares go in in
  // record order: a key keeps its first position and its last value, and a
  // name's ids stay distinct in first-seen order, as one pass would leave
  // them. The first failing record is the one a single pass reports.
  std::vector<SymbolTables> shares(list.size());
  deepcall::parallel_for(list.size(), threads, [&](std::size_t i) { index_file_symbols(list[i], shares[i]); });
  SymbolTables t;
  const auto replace = [](auto& have, auto&& v) { have = std::move(v); };
  const auto extend = [](IdList& have, IdList&& more) {
    for (const std::string& id : more) have.add_unique(id);
  };
  // An upper bound for the merged size, since a key present in several shares is counted once for
  // each.
  const auto total = [&](auto member) {
    std::size_t n = 0;
    for (const SymbolTables& s : shares) n += (s.*member).size();
    return n;
  };
  // The five tables are independent of one another.
  deepcall::parallel_for(5, threads, [&](std::size_t k) {
    // Each case moves out one member of every share and fills the matching member of `t`, so the
    // parallel tasks need no lock.
    switch (k) {
      case 0:
        t.nodes.reserve(total(&SymbolTables::nodes));
        for (SymbolTables& s : shares) t.nodes.absorb(std::move(s.nodes), replace);
        break;
      case 1:
        t.top_level_by_name.reserve(total(&SymbolTables::top_level_by_name));
        for (SymbolTables& s : shares) t.top_level_by_name.absorb(std::move(s.top_level_by_name), extend);
        break;
      case 2:
        t.members_by_parent_and_name.reserve(total(&SymbolTables::members_by_parent_and_name));
        for (SymbolTables& s : shares)
          t.members_by_parent_and_name.absorb(std::move(s.members_by_parent_and_name), replace);
        break;
      case 3:
        t.top_level_classes_by_name.reserve(total(&SymbolTables::top_level_classes_by_name));
        for (SymbolTables& s : shares)
          t.top_level_classes_by_name.absorb(std::move(s.top_level_classes_by_name), extend);
        break;
      default:
        t.static_ids.reserve(total(&SymbolTables::static_ids));
        for (SymbolTables& s : shares) t.static_ids.absorb(std::move(s.static_ids));
    }
  });
  // Must follow the merge: it needs the classes of all records, and it overwrites the module
  // parent that the walk gave each definition.
  associate_cpp_out_of_line(list, t.nodes, t.members_by_parent_and_name, t.top_level_classes_by_name);
  return t;
}

std::optional<std::string> resolve_cpp_owner(std::string_view name, std::string_view file_path,
                                              const PathLookup& include_files,
                                              const ClassLookup& top_level_classes) {
  const std::vector<std::string>* cands = top_level_classes.candidates(name);
  if (!cands || cands->empty()) return std::nullopt;
  // The first match wins here, even if the file holds several classes of that name.
  for (const auto& c : *cands)
    if (rec::in_file(c, file_path)) return c;
  const std::string* included = nullptr;
  std::size_t n_included = 0;
  for (const auto& c : *cands)
    if (in_some_file(c, include_files)) {
      if (!included) included = &c;
      ++n_included;
    }
  // With `a.h::Foo` and `b.h::Foo` as candidates, including only `a.h` picks the first. Including
  // both or neither falls through to the family count, which accepts a sole candidate only.
  if (n_included == 1) return *included;
  // Unique by name among the C family's classes.
  const FamilyCount only = count_in_family(*cands, path_family(file_path));
  if (only.count == 1) return *only.first;
  return std::nullopt;
}

void for_each_cpp_out_of_line(const Json& results, const ClassLookup& top_level_classes,
                              const CppAssociation& apply) {
  for (const Json& f : rec::list_or_empty(&results, "results")) {
    if (!is_text(rec::need(f, "language"), "cpp")) continue;
    const std::string& path = rec::need_str(f, "path");
    IdSet includes;
    for (const Json& imp : rec::list_or_empty(rec::get(f, "imports"), "imports"))
      for (const Json& p : rec::list_or_empty(rec::get(imp, "resolved"), "resolved"))
        includes.insert(rec::as_str(p, "a resolved path"));
    const IdSetLookup include_files(includes);
    Json held;
    // Only the outermost items are examined, whatever their type; children are not searched.
    for (const Json& item : rec::list_or_empty(rec::plain_structure(f, held), "structure")) {
      const Json* name_v = rec::get(item, "name");
      if (!name_v || name_v->is_null()) continue;
      const std::string_view name = rec::as_str(*name_v, "name");
      const auto cut = name.rfind("::");
      if (cut == std::string_view::npos) continue;
      std::string_view owner = name.substr(0, cut);
      const std::string member(name.substr(cut + 2));
      // `ns::Foo::bar` splits into owner `ns::Foo` and member `bar`, and the owner is then cut to
      // `Foo` for the lookup by name.
      if (const auto inner = owner.rfind("::"); inner != std::string_view::npos) owner = owner.substr(inner + 2);
      // A name such as `::f` leaves an empty owner and is passed over.
      if (owner.empty() || member.empty()) continue;
      const auto owner_id = resolve_cpp_owner(owner, path, include_files, top_level_classes);
      if (!owner_id) continue;
      apply(path + "::" + rec::need_str(item, "qualified_name"), *owner_id, member);
    }
  }
}

void associate_cpp_out_of_line(const Json& results, NodeTable& nodes, MemberTable& members,
                                const NameIndex& top_level_classes) {
  const NameIndexLookup classes(top_level_classes);
  for_each_cpp_out_of_line(results, classes,
                           [&](const std::string& def_id, const std::string& owner_id, const std::string& member) {
                             // Both writes replace: the parent changes from module to class, and
                             // an in-class entry for the same member now leads to this definition.
                             // The callable's entry under the module id stays.
                             nodes.set(def_id, owner_id);
                             members.set({owner_id, member}, def_id);
                           });
}

}  // namespace terrain2::resolve
