// The index's tables of the host's own records, over any tree view: each
// value is a record, its list or its sites list itself, shared by identity.
#pragma once
#include <cstddef>
#include <string>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// path -> the file record's "imports" (a new empty list when it has none).
template <class Tree>
typename Tree::Value imports_by_file(const CodeIndex& index, const typename Tree::Value& files) {
  typename Tree::Value out = Tree::new_map();
  for (const auto& [path, i] : index.imports_by_file) {
    const typename Tree::Value imports = Tree::find(Tree::nth(files, i), "imports");
    Tree::set(out, path, Tree::is_present(imports) ? imports : Tree::new_list());
  }
  return out;
}

// (caller, callee) -> the edge record's own "sites" (a new empty list when
// it has none); the key is made of the record's own texts when it has both.
template <class Tree>
typename Tree::Value edge_sites(const CodeIndex& index, const typename Tree::Value& edges) {
  using Value = typename Tree::Value;
  Value out = Tree::new_map();
  for (const auto& [pair, i] : index.edge_sites) {
    const Value rec = i == kNoRecord ? Value() : Tree::nth(edges, i);
    const Value caller = Tree::map_field(rec, "caller"), callee = Tree::map_field(rec, "callee");
    const bool own = Tree::is_present(caller) && Tree::is_present(callee);
    const Value sites = Tree::map_field(rec, "sites");
    Tree::put(out, own ? Tree::pair(caller, callee) : Tree::pair(Tree::text(pair.first), Tree::text(pair.second)),
              Tree::is_present(sites) ? sites : Tree::new_list());
  }
  return out;
}

// binding id -> {"scope", "name", "seq"}: seq the defs table's own list.
template <class Tree>
typename Tree::Value bindings(const CodeIndex& index, const typename Tree::Value& defs) {
  using Value = typename Tree::Value;
  const typename Tree::Key k_scope = Tree::key("scope"), k_name = Tree::key("name"), k_seq = Tree::key("seq");
  Value out = Tree::new_map(), scope, names;
  const std::string* last_scope = nullptr;
  for (const auto& [id, b] : index.bindings) {
    if (last_scope == nullptr || *last_scope != b.scope) {
      last_scope = &b.scope.str();
      scope = Tree::text(b.scope);
      names = Tree::item_of(defs, scope);
    }
    const Value name = Tree::text(b.name);
    Value entry = Tree::new_map();
    Tree::put(entry, k_scope, scope);
    Tree::put(entry, k_name, name);
    Tree::put(entry, k_seq, Tree::item_of(names, name));
    Tree::set(out, binding_id(id), entry);
  }
  return out;
}

// The dispatch tier's candidate entries appended to the host's candidate
// list, each entry's sites the proven edge record's own list (a new empty
// list when there is none).
template <class Tree>
void append_candidate_entries(const CodeIndex& index, typename Tree::Value& target, const typename Tree::Value& edges) {
  using Value = typename Tree::Value;
  const RowList& entries = index.map.candidate_edges;
  for (std::size_t k = 0; k < index.dispatch_candidate_bases.size(); ++k) {
    const Json& e = entries.at(index.dispatch_first_candidate + k);
    Value entry = Tree::new_map();
    for (const char* key : {"caller", "callee_name", "candidates"}) Tree::set(entry, key, Tree::json(e.at(key)));
    const Pair edge{e.at("caller").get<std::string>(), index.dispatch_candidate_bases[k]};
    const std::size_t* at = index.edge_sites.find(edge);
    const Value sites = at == nullptr || *at == kNoRecord ? Value() : Tree::find(Tree::nth(edges, *at), "sites");
    Tree::set(entry, "sites", Tree::is_present(sites) ? sites : Tree::new_list());
    Tree::append(target, entry);
  }
}

}  // namespace colloquy::index
