// The members of a code index: the derived tables, each made on first
// access (the layer's, over the host's own records, and the outlines'
// texts), and every member bound as a property; and the class, defined part
// by part.
#include "colloquy/bind/index/code_index.h"

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/reclaim.h"
#include "refiner/refiner.h"

namespace colloquy::bind::index {

namespace {

// The host's own records a derived table hands out.
py::object records_of(PyCodeIndex& self, std::string_view name) {
  if (name == "files" || name == "edges") {
    const std::string key(name);
    return cp::list_arg(self.at("enriched")[key.c_str()], key.c_str());
  }
  py::object records = self.members.at(std::string(name));
  return name == "defs" ? records : cp::list_arg(records, "a record list");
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
  py::object out = ix::values_table<cp::HostTree>(skims);
  core::release_later_value(std::move(skims));
  core::release_later(std::move(self.outline_tables));
  return out;
}

}  // namespace

py::object member(PyCodeIndex& self, const std::string& name) {
  auto it = self.members.find(name);
  if (it != self.members.end()) return it->second;
  cp::GcPause pause;
  cp::SharedKeys keys;  // the rows' keys: one str each
  py::object value = name == "skims_full" ? outline_texts(self)
                                          : ix::derived_table<cp::HostTree>(*self.core, name, [&](std::string_view n) {
                                              return records_of(self, n);
                                            });
  self.members[name] = value;
  return value;
}

void define_members(CodeIndexClass& cls) {
  for (const char* name : ix::kMembers) {
    const std::string key = name;
    cls.def_property(
        name, [key](PyCodeIndex& self) { return member(self, key); },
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
