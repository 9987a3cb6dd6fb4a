/*
 * Turns the host's dicts, lists and sets into the resolver's C++ tables, and adds a C++ name index
 * to a host table. The readers walk a whole table at once, while pair_of converts a single entry
 * when the binding cache asks for it. Merging works in place, so the caller sees its own table
 * change.
 */
#include "terrain2/bind/resolve_values.h"

#include <algorithm>

#include "core/errors.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::resolve_values {

using core::py::append_missing;
using core::py::name_arg;
using core::py::set_item;

rs::NameIndex name_index_in(py::handle table) {
  rs::NameIndex out;
  for (auto kv : core::py::dict_or_empty_arg(table, "top_level_classes")) {
    // The entry is made before the None test, so a name whose ids are None is kept with an empty
    // list.
    rs::IdList& ids = out[name_arg(kv.first, "a table key")];
    if (!kv.second.is_none())
      for (py::handle id : kv.second) ids.push_back(name_arg(id, "an id"));
  }
  return out;
}

rs::NameBindings name_bindings_in(py::handle table) {
  rs::NameBindings out;
  for (auto kv : core::py::dict_or_empty_arg(table, "name_bindings")) {
    auto& inner = out[name_arg(kv.first, "a file path")];
    if (kv.second.is_none()) continue;
    for (auto b : core::py::dict_or_empty_arg(kv.second, "a file's name bindings")) {
      const auto pair = core::py::name_items(b.second, "a binding part");
      if (pair.size() != 2) throw core::ValueError("a name binding must be a (file, name) pair");
      inner.set(name_arg(b.first, "a local name"), core::StrPair{pair[0], pair[1]});
    }
  }
  return out;
}

rs::ClassBases class_bases_in(py::handle table) {
  rs::ClassBases out;
  for (auto kv : core::py::dict_or_empty_arg(table, "class_bases"))
    out.set(name_arg(kv.first, "a class id"), core::py::name_items(kv.second, "a base id"));
  return out;
}

rs::IdSet id_set_in(py::handle ids) {
  std::vector<std::string> all = core::py::name_items(ids, "an id");
  // Only sets are sorted; a list keeps its caller's order. ["b", "a"] is inserted as b, a, but the
  // set {"b", "a"} as a, b.
  if (PyAnySet_Check(ids.ptr())) std::sort(all.begin(), all.end());
  rs::IdSet out;
  for (const auto& id : all) out.insert(id);
  return out;
}

core::StrPair pair_of(py::handle v) {
  const auto parts = core::py::name_items(v, "a binding part");
  if (parts.size() != 2) throw core::ValueError("a name binding must be a (file, name) pair");
  return {parts[0], parts[1]};
}

void merge_name_index(py::handle table, const rs::NameIndex& add_from, PyStrings& s) {
  for (const auto& e : add_from) {
    py::object key = s(e.key);
    py::object list = lookup(table, key);
    // A new list goes into the table before it is filled, so the appends below reach the caller
    // either way. Merging x, y into ["x"] leaves ["x", "y"].
    if (!list) {
      list = py::list();
      set_item(table, key, list);
    }
    for (const auto& id : e.value) append_missing(list, s(id));
  }
}

bool PyPathLookup::contains(std::string_view path) const {
  // None counts as an empty set; testing membership on it would raise.
  return !set.is_none() && core::py::contains(set, core::py::str_of(path));
}

}  // namespace terrain2::bind::resolve_values
