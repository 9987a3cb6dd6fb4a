// The dependency listing's answer over any tree view: the project's surface
// or one target's, the surface's own lists passed on as they are.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "colloquy/index/listings.h"
#include "colloquy/settings/aliasing.h"

namespace colloquy::index {

// Keys in the listing's order: third_party, unresolved_imports, note; the
// unresolved imports are taken out of the surface.
template <class Tree>
void put_surface(typename Tree::Value& out, typename Tree::Value surface, bool aliasing, const char* empty_note) {
  const typename Tree::Value unresolved = Tree::take(surface, "unresolved_imports");
  const bool third_party = Tree::truthy(surface), unresolved_any = Tree::truthy(unresolved);
  if (third_party) Tree::set(out, "third_party", surface);
  if (unresolved_any) Tree::set(out, "unresolved_imports", unresolved);
  if (!third_party && !unresolved_any)
    Tree::set(out, "note", Tree::text(settings::alias_text(empty_note, aliasing)));
}

// The whole project's listing: a shallow copy of the index's surface.
template <class Tree>
typename Tree::Value whole_dependencies(const typename Tree::Value& surface, bool other_files, bool aliasing) {
  typename Tree::Value out = Tree::new_map();
  put_surface<Tree>(out, Tree::is_map(surface) ? Tree::copy_map(surface) : Tree::new_map(), aliasing, kNoThirdParty);
  if (other_files) Tree::set(out, "see_also", Tree::text(kSeeUnlisted));
  return out;
}

// The first of the map's file records with that path.
template <class Tree>
std::optional<typename Tree::Value> file_record(const typename Tree::Value& files, const std::string& path) {
  std::optional<typename Tree::Value> found;
  if (!Tree::is_present(files) || !Tree::is_list(files)) return found;
  Tree::each(files, [&](const typename Tree::Value& rec) {
    if (found || !Tree::is_map(rec)) return;
    const typename Tree::Value p = Tree::find(rec, "path");
    if (Tree::is_text(p) && Tree::text_of(p) == path) found = rec;
  });
  return found;
}

// One target's listing: the surface of its file's record over the external
// calls of the target's scopes, made by surface_of(records, calls).
template <class Tree, class Surface>
typename Tree::Value target_dependencies(const DependencyTarget& t, const typename Tree::Value& files,
                                         const typename Tree::Value& external_calls, bool aliasing,
                                         Surface&& surface_of) {
  using Value = typename Tree::Value;
  Value out = Tree::new_map();
  Tree::set(out, "target", Tree::json(t.target));
  Value surface = Tree::new_map();
  if (std::optional<Value> record = file_record<Tree>(files, t.file_path)) {
    Value calls = Tree::new_map();
    for (const std::string& scope : t.scopes) Tree::set(calls, scope, Tree::item(external_calls, scope));
    Value records = Tree::new_list();
    Tree::append(records, *record);
    surface = surface_of(records, calls);
  }
  put_surface<Tree>(out, std::move(surface), aliasing, kNoThirdPartyForTarget);
  return out;
}

}  // namespace colloquy::index
