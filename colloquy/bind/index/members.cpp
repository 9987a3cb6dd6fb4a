// The members of a code index: the derived tables, each made from the
// core's table of the same name on first access, and every member bound as
// a property.
#include "colloquy/bind/index/code_index.h"

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "colloquy/index/mentions.h"
#include "colloquy/index/ordered.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/host_values.h"
#include "core/reclaim.h"
#include "refiner/refiner.h"

namespace colloquy::bind::index {

namespace cp = core::py;

namespace {

using Builder = py::object (*)(PyCodeIndex&);

}  // namespace

// [mention construction] The mention index over the map's files: the core
// builds it with its tables, the host's map is made on first access; one str
// per id, shared by every list naming it.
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

namespace {

py::object mention_index(PyCodeIndex& self) { return mention_table(self.core->mention_index); }

// --- derived tables, made on first access ---------------------------------

}  // namespace

py::object ids_table(const ix::Grouped<std::string>& table) {
  py::dict out;
  for (const auto& [key, ids] : table) cp::set_item(out, cp::str_of(key), cp::str_list(ids));
  return out;
}

namespace {

// Lists of the host's own records, by their positions in `source`.
py::object records_table(const ix::Grouped<std::size_t>& table, py::handle source) {
  py::list records = cp::list_arg(source, "a record list");
  py::dict out;
  for (const auto& [key, positions] : table) {
    py::list list(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      PyObject* rec = PyList_GET_ITEM(records.ptr(), static_cast<Py_ssize_t>(positions[i]));
      Py_INCREF(rec);
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), rec);
    }
    cp::set_item(out, cp::str_of(key), list);
  }
  return out;
}

template <typename V>
py::object json_table(const ix::OrderedMap<std::string, V>& table) {
  py::dict out;
  for (const auto& [key, value] : table) cp::set_item(out, cp::str_of(key), cp::to_python(core::Json(value)));
  return out;
}

py::object grouped_json_table(const ix::Grouped<core::Json>& table) {
  py::dict out;
  for (const auto& [key, rows] : table) {
    py::list list(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), cp::to_python(rows[i]).release().ptr());
    cp::set_item(out, cp::str_of(key), list);
  }
  return out;
}

py::object list_or_new(py::handle record, const char* key) {
  py::object value = cp::lookup(record, py::str(key));
  return value ? value : py::list();
}

py::object imports_by_file(PyCodeIndex& self) {
  py::list files = cp::list_arg(self.at("enriched")["files"], "files");
  py::dict out;
  for (const auto& [path, i] : self.core->imports_by_file) out[cp::str_of(path)] = list_or_new(files[i], "imports");
  return out;
}

}  // namespace

// A borrowed value of a host record, or nullptr.
PyObject* field(PyObject* record, const char* key) {
  return PyDict_Check(record) ? PyDict_GetItemString(record, key) : nullptr;
}

namespace {

// Keys are the edge records' own caller and callee texts.
py::object edge_sites(PyCodeIndex& self) {
  py::list edges = cp::list_arg(self.at("enriched")["edges"], "edges");
  py::dict out;
  for (const auto& [pair, i] : self.core->edge_sites) {
    PyObject* rec = i == ix::kNoRecord ? nullptr : PyList_GET_ITEM(edges.ptr(), static_cast<Py_ssize_t>(i));
    PyObject* caller = rec ? field(rec, "caller") : nullptr;
    PyObject* callee = rec ? field(rec, "callee") : nullptr;
    py::object key = caller && callee ? py::reinterpret_steal<py::object>(PyTuple_Pack(2, caller, callee))
                                      : py::make_tuple(cp::str_of(pair.first), cp::str_of(pair.second));
    PyObject* sites = rec ? field(rec, "sites") : nullptr;
    py::object value = sites ? py::reinterpret_borrow<py::object>(sites) : py::list();
    cp::set_item(out, key, value);
  }
  return out;
}

py::object module_defs(PyCodeIndex& self) {
  py::object defs = self.at("defs");
  py::dict out;
  for (const auto& [path, scope] : self.core->module_defs) out[cp::str_of(path)] = defs[cp::str_of(scope)];
  return out;
}

py::object bindings(PyCodeIndex& self) {
  py::object defs = self.at("defs");
  py::dict out;
  const py::str k_scope("scope"), k_name("name"), k_seq("seq");
  const std::string* last_scope = nullptr;
  py::str scope;
  py::object names;
  for (const auto& [id, b] : self.core->bindings) {
    if (last_scope == nullptr || *last_scope != b.scope) {
      last_scope = &b.scope;
      scope = cp::str_of(b.scope);
      names = cp::get_item(defs, scope);
    }
    py::str name = cp::str_of(b.name);
    py::dict entry;
    cp::set_item(entry, k_scope, scope);
    cp::set_item(entry, k_name, name);
    cp::set_item(entry, k_seq, cp::get_item(names, name));
    cp::set_item(out, cp::str_of(id), entry);
  }
  return out;
}

}  // namespace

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

// Each builder reads the core's table of the same name.
const std::unordered_map<std::string, Builder>& builders() {
  static const std::unordered_map<std::string, Builder> table{
      {"skims_full", outline_texts},
      {"imports_by_file", imports_by_file},
      {"callers_of", [](PyCodeIndex& s) { return ids_table(s.core->callers_of); }},
      {"callees_of", [](PyCodeIndex& s) { return ids_table(s.core->callees_of); }},
      {"edge_sites", edge_sites},
      {"candidates_by_caller",
       [](PyCodeIndex& s) { return records_table(s.core->candidates_by_caller, s.at("candidate_edges")); }},
      {"candidate_callers_of", [](PyCodeIndex& s) { return ids_table(s.core->candidate_callers_of); }},
      {"bases_of", [](PyCodeIndex& s) { return ids_table(s.core->bases_of); }},
      {"subclasses_of", [](PyCodeIndex& s) { return ids_table(s.core->subclasses_of); }},
      {"referenced_by", [](PyCodeIndex& s) { return records_table(s.core->referenced_by, s.at("references")); }},
      {"references_out", [](PyCodeIndex& s) { return records_table(s.core->references_out, s.at("references")); }},
      {"children_of", [](PyCodeIndex& s) { return ids_table(s.core->children_of); }},
      {"unlisted_calls", [](PyCodeIndex& s) { return grouped_json_table(s.core->unlisted_calls); }},
      {"module_defs", module_defs},
      {"bindings", bindings},
      {"binding_names", [](PyCodeIndex& s) { return ids_table(s.core->binding_names); }},
      {"file_lines", [](PyCodeIndex& s) { return json_table(s.core->file_lines); }},
      {"file_language", [](PyCodeIndex& s) { return json_table(s.core->file_language); }},
      {"files_meta", [](PyCodeIndex& s) { return cp::to_python(s.core->files_meta); }},
      {"module_id_by_path", [](PyCodeIndex& s) { return json_table(s.core->module_id_by_path); }},
      {"mention_index", mention_index},
  };
  return table;
}

}  // namespace

py::object member(PyCodeIndex& self, const std::string& name) {
  auto it = self.members.find(name);
  if (it != self.members.end()) return it->second;
  cp::GcPause pause;
  cp::SharedKeys keys;  // the rows' keys: one str each
  py::object value = builders().at(name)(self);
  self.members[name] = value;
  return value;
}

namespace {

// Every member, in declaration order.
constexpr const char* kMembers[] = {
    "enriched",          "raw",
    "skims_full",        "nodes",
    "edges",             "third_party",
    "other_files",       "source_root",
    "_markup",           "markup_cache",
    "imports_by_file",   "callers_of",
    "callees_of",        "edge_sites",
    "candidate_edges",   "candidates_by_caller",
    "candidate_callers_of", "bases_of",
    "subclasses_of",     "references",
    "referenced_by",     "references_out",
    "children_of",       "overridden_by",
    "dispatch_bases_of", "dispatch_hubs",
    "dispatch_callers_of", "dispatch_callees_of",
    "defs",              "flow",
    "external_calls",    "unlisted_calls",
    "unindexed",         "skipped_dirs",
    "module_defs",       "bindings",
    "binding_names",     "file_lines",
    "file_language",     "files_meta",
    "module_id_by_path", "mention_index",
    "_observed_node_ids",
};

}  // namespace

void define_members(CodeIndexClass& cls) {
  for (const char* name : kMembers) {
    const std::string key = name;
    cls.def_property(
        name, [key](PyCodeIndex& self) { return member(self, key); },
        [key](PyCodeIndex& self, py::object value) { self.members[key] = std::move(value); });
  }
}

}  // namespace colloquy::bind::index
