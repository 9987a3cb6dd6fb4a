// The cuts of a caller's record, held in any tree view, that a pass reads as
// core values: only the keys the pass reads (a value that is no map is taken
// whole, so that the pass reports it), the rest never converted.
#pragma once
#include <utility>

#include "core/depth.h"
#include "core/json.h"
#include "terrain2/resolve/pass_keys.h"

namespace terrain2::resolve {

template <class Tree>
core::Json record_cut(const typename Tree::Value& r, pass_keys::Keys keys) {
  if (!Tree::is_map(r)) return Tree::as_json(r);
  core::Json out = core::Json::object();
  for (const char* k : keys)
    if (auto v = Tree::map_field(r, k); Tree::is_present(v)) out[k] = Tree::as_json(v);
  return out;
}

// Structure items cut to what the whole-set tables read of them, children
// and all (docs, signatures and lines stay behind).
template <class Tree>
core::Json slim_items(const typename Tree::Value& items) {
  if (!Tree::is_plain_list(items)) return Tree::as_json(items);
  core::DepthGuard guard;
  core::Json out = core::Json::array();
  Tree::each(items, [&](const typename Tree::Value& item) {
    if (!Tree::is_map(item)) {
      out.push_back(Tree::as_json(item));
      return;
    }
    core::Json slim = record_cut<Tree>(item, pass_keys::kItem);
    if (auto kids = Tree::map_field(item, "children"); Tree::is_present(kids)) slim["children"] = slim_items<Tree>(kids);
    out.push_back(std::move(slim));
  });
  return out;
}

// What the whole-set tables of the incremental step read of a record: its
// kWholeSet keys, its structure slimmed, and the module scope alone of its
// `_scope_defs`.
template <class Tree>
core::Json whole_set_view(const typename Tree::Value& r) {
  if (!Tree::is_map(r)) return Tree::as_json(r);
  core::Json rec = record_cut<Tree>(r, pass_keys::kWholeSet);
  if (auto s = Tree::map_field(r, "structure"); Tree::is_present(s)) rec["structure"] = slim_items<Tree>(s);
  auto defs = Tree::map_field(r, "_scope_defs");
  if (!Tree::is_present(defs)) return rec;
  if (!Tree::is_map(defs)) {
    rec["_scope_defs"] = Tree::as_json(defs);
    return rec;
  }
  core::Json cut = core::Json::object();
  if (auto mod = Tree::map_field(defs, "<module>"); Tree::is_present(mod)) cut["<module>"] = Tree::as_json(mod);
  rec["_scope_defs"] = std::move(cut);
  return rec;
}

}  // namespace terrain2::resolve
