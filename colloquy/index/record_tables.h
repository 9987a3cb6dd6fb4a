// The index's tables of the host's own records, over any tree view: each
// value is a record, its list or its sites list itself, shared by identity.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "colloquy/index/code_index.h"
#include "colloquy/index/files.h"

namespace colloquy::index {

// The parts of the derived tables that a view may share between them: an
// id's text (id: any text that may be a node id or a file's path), the id
// of the binding at a place of `bindings` (binding), a name that recurs
// (name), a key of the mention map (mention), a key of `binding_names`
// (lowered), a bound name with its value in a scope's defs map (bound), a
// binding's entry and an unresolved call's row (unlisted). These make each
// a new value; the binding's own give a node id as the host's node table
// holds it (a path as the file record does), a mention key as the node
// records or the outlines hold it where they do, a binding's id once for
// both tables naming it, a bound name as the defs map's key (a lower-cased
// name too, where it is spelled so) and a row's supposed name and line as
// its external-call entry holds them, equal values all the same.
template <class Tree>
struct NewParts {
  using Value = typename Tree::Value;
  Value id(std::string_view text) { return Tree::text(text); }
  Value binding(const CodeIndex& index, std::uint32_t at) { return Tree::text(binding_id(index.bindings.entry(at).key)); }
  Value name(std::string_view text) { return Tree::text(text); }
  // A key of the mention map (a node id, a field's text or a form made of one).
  Value mention(std::string_view text) { return Tree::text(text); }
  // A key of `binding_names`: a lower-cased name, `first` the place of its
  // first binding in `bindings`.
  Value lowered(const CodeIndex&, std::string_view text, std::uint32_t /*first*/) { return Tree::text(text); }
  // A bound name of a scope's defs map `names` and its value there (a
  // missing name raising as the look-up does).
  std::pair<Value, Value> bound(const Value& names, std::string_view text) {
    Value key = name(text);
    Value seq = Tree::item_of(names, key);
    return {std::move(key), std::move(seq)};
  }
  // The row of an unresolved call (files.h's unlisted_row).
  Value unlisted(const UnlistedCall& call) { return Tree::json(unlisted_row(call)); }
  // {"scope": scope, "name": name, "seq": seq}
  Value binding_entry(const Value& scope, const Value& name, const Value& seq) {
    Value entry = Tree::new_map();
    Tree::put(entry, Tree::key("scope"), scope);
    Tree::put(entry, Tree::key("name"), name);
    Tree::put(entry, Tree::key("seq"), seq);
    return entry;
  }
};

// path -> the file record's "imports" (a new empty list when it has none).
template <class Tree, class Parts = NewParts<Tree>>
typename Tree::Value imports_by_file(const CodeIndex& index, const typename Tree::Value& files, Parts parts = {}) {
  typename Tree::Value out = Tree::new_map();
  for (const auto& [path, i] : index.imports_by_file) {
    const typename Tree::Value imports = Tree::find(Tree::nth(files, i), "imports");
    Tree::put(out, parts.id(path), Tree::is_present(imports) ? imports : Tree::new_list());
  }
  return out;
}

// (caller, callee) -> the edge record's own "sites" (a new empty list when
// it has none); the key is made of the record's own texts when it has both,
// else of parts.id's.
template <class Tree, class Parts = NewParts<Tree>>
typename Tree::Value edge_sites(const CodeIndex& index, const typename Tree::Value& edges, Parts parts = {}) {
  using Value = typename Tree::Value;
  Value out = Tree::new_map();
  for (const auto& [pair, i] : index.edge_sites) {
    const Value rec = i == kNoRecord ? Value() : Tree::nth(edges, i);
    const Value caller = Tree::map_field(rec, "caller"), callee = Tree::map_field(rec, "callee");
    const bool own = Tree::is_present(caller) && Tree::is_present(callee);
    const Value sites = Tree::map_field(rec, "sites");
    Tree::put(out, own ? Tree::pair(caller, callee) : Tree::pair(parts.id(pair.first), parts.id(pair.second)),
              Tree::is_present(sites) ? sites : Tree::new_list());
  }
  return out;
}

// binding id -> {"scope", "name", "seq"}: seq the defs table's own list;
// the ids, scopes, names and entries made (or found) by parts.
template <class Tree, class Parts = NewParts<Tree>>
typename Tree::Value bindings(const CodeIndex& index, const typename Tree::Value& defs, Parts parts = {}) {
  using Value = typename Tree::Value;
  Value out = Tree::new_map(), scope, names;
  const std::string* last_scope = nullptr;
  std::uint32_t at = 0;
  for (const auto& [id, b] : index.bindings) {
    if (last_scope == nullptr || *last_scope != b.scope) {
      last_scope = &b.scope.str();
      scope = parts.id(b.scope);
      names = Tree::item_of(defs, scope);
    }
    const auto [name, seq] = parts.bound(names, b.name);
    Tree::put(out, parts.binding(index, at++), parts.binding_entry(scope, name, seq));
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
