// Whole-codebase symbol tables: which id sits inside which, the top-level
// callables and non-callable types by bare name, each container's callables
// by bare name, and the internal-linkage functions; plus the association of
// C++ out-of-line member definitions with their owner class.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// Adds one FileRecord's entries to the tables (never the C++ association),
// so fresh tables receive exactly that file's own share. Entries added before
// a missing-key error stay.
void index_file_symbols(const core::Json& f, SymbolTables& tables);

// The five tables over a list of FileRecords, C++ out-of-line members
// associated with their owners; with threads > 1 the files are indexed in
// parallel (same tables, same first error).
SymbolTables build_symbol_indexes(const core::Json& results, unsigned threads = 1);

// One association: the definition `def_id` is the member `member` of the
// class `owner_id`.
using CppAssociation =
    std::function<void(const std::string& def_id, const std::string& owner_id, const std::string& member)>;

// Finds, on evidence, the owner of every top-level Owner::m definition of the
// C++ records and hands each association to `apply` as soon as it is made
// (so what was applied before a missing-key error stays applied).
void for_each_cpp_out_of_line(const core::Json& results, const ClassLookup& top_level_classes,
                              const CppAssociation& apply);

// The same applied to a caller's nodes and members tables held in any tree
// view, in place.
template <class Tree>
void associate_cpp_out_of_line(const core::Json& results, const ClassLookup& top_level_classes,
                               typename Tree::Value& nodes, typename Tree::Value& members) {
  for_each_cpp_out_of_line(results, top_level_classes,
                           [&](const std::string& def_id, const std::string& owner_id, const std::string& member) {
                             const typename Tree::Value def = Tree::text(def_id), owner = Tree::text(owner_id);
                             Tree::put(nodes, def, owner);
                             Tree::put(members, Tree::pair(owner, Tree::text(member)), def);
                           });
}

// The association applied to the tables: the definition's parent becomes its
// owner, and (owner, member) leads to the definition.
void associate_cpp_out_of_line(const core::Json& results, NodeTable& nodes, MemberTable& members,
                                const NameIndex& top_level_classes);

// The owner class of a definition in `file_path`: a same-file class first,
// else the one class in an included file, else the one class of that name in
// the codebase; nullopt when the evidence singles none out.
std::optional<std::string> resolve_cpp_owner(std::string_view name, std::string_view file_path,
                                              const PathLookup& include_files,
                                              const ClassLookup& top_level_classes);

}  // namespace terrain2::resolve
