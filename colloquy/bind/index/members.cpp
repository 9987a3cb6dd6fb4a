// The members of a code index: the derived tables, each made from the
// core's table of the same name on first access, and every member bound as
// a property; and the class, defined part by part.
#include "colloquy/bind/index/code_index.h"

#include <cassert>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "colloquy/index/mentions.h"
#include "colloquy/index/record_tables.h"
#include "core/py/host_picks.h"
#include "core/py/host_tree.h"
#include "core/reclaim.h"
#include "refiner/refiner.h"

namespace colloquy::bind::index {

namespace {

using Builder = py::object (*)(PyCodeIndex&);

// A core table of JSON values, its keys new strs: a value as the bridge makes it.
template <auto Table>
py::object core_table(PyCodeIndex& self) {
  const auto& table = (*self.core).*Table;
  if constexpr (std::is_same_v<std::decay_t<decltype(table)>, core::Json>) {
    return cp::to_python(table);
  } else {
    cp::PyStrings unused;  // the values hold no texts of their own
    return cp::dict_of(table, [&](const auto& value) { return cp::host_value(value, unused); });
  }
}

// A core map whose values the bridge converts one by one (texts not shared).
template <auto Table>
py::object json_values(PyCodeIndex& self) {
  return cp::dict_of((*self.core).*Table, [](const auto& value) { return cp::to_python(core::Json(value)); });
}

// A core table of id lists: each id a new str (quicker than sharing them).
template <auto Table>
py::object id_lists(PyCodeIndex& self) {
  return ids_table((*self.core).*Table);
}

// Lists of the host's own records, by their positions in the member `source`.
py::object records_table(const ix::Grouped<std::size_t>& table, py::handle source) {
  py::list records = cp::list_arg(source, "a record list");
  return cp::dict_of(table, [&](const std::vector<std::size_t>& at) { return cp::items_at(records, at); });
}

py::object imports_by_file(PyCodeIndex& self) {
  return ix::imports_by_file<cp::HostTree>(*self.core, cp::list_arg(self.at("enriched")["files"], "files"));
}

py::object edge_sites(PyCodeIndex& self) {
  return ix::edge_sites<cp::HostTree>(*self.core, cp::list_arg(self.at("enriched")["edges"], "edges"));
}

py::object module_defs(PyCodeIndex& self) {
  py::object defs = self.at("defs");
  return cp::dict_of(self.core->module_defs, [&](const std::string& scope) { return defs[cp::str_of(scope)]; });
}

py::object bindings(PyCodeIndex& self) { return ix::bindings<cp::HostTree>(*self.core, self.at("defs")); }

py::object mention_index(PyCodeIndex& self) { return mention_table(self.core->mention_index); }

}  // namespace

py::object ids_table(const ix::Grouped<std::string>& table) { return cp::dict_of(table, cp::str_list); }

// [mention construction] One str per id, shared by every list naming it.
py::object mention_table(const ix::MentionIndex& mentions) {
  std::vector<py::str> ids;
  ids.reserve(mentions.ids().size());
  for (const std::string& id : mentions.ids()) ids.push_back(cp::str_of(id));
  py::dict out;
  for (std::size_t k = 0; k < mentions.size(); ++k) {
    const ix::MentionIndex::Entry entry = mentions.entry(k);
    py::list list(entry.ids->size());
    for (std::size_t i = 0; i < entry.ids->size(); ++i) {
      PyObject* id = ids[(*entry.ids)[i]].ptr();
      Py_INCREF(id);
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), id);
    }
    cp::set_item(out, cp::str_of(entry.key), list);
  }
  return out;
}

// The texts are made without the host lock from tables that stay as they
// are, so a second thread asking meanwhile makes its own; the first one
// stored is the member.
py::object outline_texts(PyCodeIndex& self) {
  const std::shared_ptr<const refiner::skims::Tables> tables = self.outline_tables;
  assert(tables != nullptr);
  if (tables == nullptr) return py::dict();
  auto skims = cp::nogil([&] { return refiner::skims::build(*tables, std::nullopt); });
  if (auto made = self.members.find("skims_full"); made != self.members.end()) return made->second;
  py::dict out;
  for (const auto& [scope, text] : skims) cp::set_item(out, cp::str_of(scope), cp::str_of(text));
  core::release_later_value(std::move(skims));
  core::release_later(std::move(self.outline_tables));
  return out;
}

namespace {

using ix::CodeIndex;

py::object candidates_by_caller(PyCodeIndex& s) {
  return records_table(s.core->candidates_by_caller, s.at("candidate_edges"));
}
py::object referenced_by(PyCodeIndex& s) { return records_table(s.core->referenced_by, s.at("references")); }
py::object references_out(PyCodeIndex& s) { return records_table(s.core->references_out, s.at("references")); }

// Every member in declaration order; a derived one with the maker of its
// table (from the core's of the same name), the others set at construction.
struct Member {
  const char* name;
  Builder make = nullptr;
};
const Member kMembers[] = {
    {"enriched"}, {"raw"}, {"skims_full", outline_texts}, {"nodes"}, {"edges"}, {"third_party"},
    {"other_files"}, {"source_root"}, {"_markup"}, {"markup_cache"}, {"imports_by_file", imports_by_file},
    {"callers_of", id_lists<&CodeIndex::callers_of>}, {"callees_of", id_lists<&CodeIndex::callees_of>},
    {"edge_sites", edge_sites}, {"candidate_edges"}, {"candidates_by_caller", candidates_by_caller},
    {"candidate_callers_of", id_lists<&CodeIndex::candidate_callers_of>},
    {"bases_of", id_lists<&CodeIndex::bases_of>}, {"subclasses_of", id_lists<&CodeIndex::subclasses_of>},
    {"references"}, {"referenced_by", referenced_by}, {"references_out", references_out},
    {"children_of", id_lists<&CodeIndex::children_of>}, {"overridden_by"}, {"dispatch_bases_of"},
    {"dispatch_hubs"}, {"dispatch_callers_of"}, {"dispatch_callees_of"}, {"defs"}, {"flow"}, {"external_calls"},
    {"unlisted_calls", core_table<&CodeIndex::unlisted_calls>}, {"unindexed"}, {"skipped_dirs"},
    {"module_defs", module_defs}, {"bindings", bindings}, {"binding_names", id_lists<&CodeIndex::binding_names>},
    {"file_lines", json_values<&CodeIndex::file_lines>}, {"file_language", json_values<&CodeIndex::file_language>},
    {"files_meta", core_table<&CodeIndex::files_meta>},
    {"module_id_by_path", json_values<&CodeIndex::module_id_by_path>}, {"mention_index", mention_index},
    {"_observed_node_ids"},
};

Builder maker_of(const std::string& name) {
  for (const Member& m : kMembers)
    if (m.make != nullptr && name == m.name) return m.make;
  throw std::out_of_range("no member " + name);
}

}  // namespace

py::object member(PyCodeIndex& self, const std::string& name) {
  auto it = self.members.find(name);
  if (it != self.members.end()) return it->second;
  cp::GcPause pause;
  cp::SharedKeys keys;  // the rows' keys: one str each
  py::object value = maker_of(name)(self);
  self.members[name] = value;
  return value;
}

void define_members(CodeIndexClass& cls) {
  for (const Member& m : kMembers) {
    const std::string key = m.name;
    cls.def_property(
        m.name, [key](PyCodeIndex& self) { return member(self, key); },
        [key](PyCodeIndex& self, py::object value) { self.members[key] = std::move(value); });
  }
}

}  // namespace colloquy::bind::index

namespace colloquy::bind {

void define_code_index(py::module_& m) {
  if (core::py::class_exists<index::PyCodeIndex>(m, "CodeIndex")) return;
  index::CodeIndexClass cls(m, "CodeIndex", py::dynamic_attr(), "The precomputed index over one analyzer map.");
  index::define_construction(cls);
  index::define_members(cls);
  index::define_queries(cls);
  index::define_cards(cls);
  index::define_listings(cls);
  index::define_flow(m, cls);
  index::define_files(cls);
  index::define_markup(cls);
  index::define_search(cls);
}

}  // namespace colloquy::bind
