// The code index's binding: the class `CodeIndex`. It keeps the refined
// map's own host objects as the shared members, the core's tables beside
// them, and makes each derived table a host value on first access (then the
// same object on every access).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"
#include "colloquy/index/search.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/errors.h"
#include "refiner/nodes.h"

namespace colloquy::bind {

namespace {

namespace cp = core::py;
namespace ix = colloquy::index;

struct PyCodeIndex {
  std::shared_ptr<ix::CodeIndex> core;
  std::unordered_map<std::string, py::object> members;
  py::object& at(const char* name) { return members.at(name); }
};

using Builder = py::object (*)(PyCodeIndex&);

// --- construction ---------------------------------------------------------

py::object root_path(py::handle argument, py::handle map_root) {
  py::object path = py::module_::import("pathlib").attr("Path");
  if (!argument.is_none()) return path(argument);
  if (PyUnicode_Check(map_root.ptr()) && PyUnicode_GetLength(map_root.ptr()) > 0) return path(map_root);
  return py::none();
}

// The refined map's value when it is not empty, else a new empty list.
py::object shared_or_new_list(py::handle value) {
  if (cp::truthy(value)) return py::reinterpret_borrow<py::object>(value);
  return py::list();
}

// --- the core's copy: only what its tables read ---------------------------

bool is_unresolved_entry(py::handle entry) {
  PyObject* kind = PyDict_GetItemString(entry.ptr(), "kind");
  if (kind == nullptr || !PyUnicode_Check(kind)) return false;
  return PyUnicode_CompareWithASCIIString(kind, "unknown") == 0 ||
         PyUnicode_CompareWithASCIIString(kind, "unresolved") == 0;
}

// A dict of dicts or lists, each inner value reduced by `inner`; a value of
// another shape is copied whole, for the core to refuse by its type.
template <typename Inner>
core::Json per_key(py::handle table, Inner inner) {
  if (!PyDict_Check(table.ptr())) return cp::from_python(table);
  core::Json out = core::Json::object();
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(table.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) throw core::TypeError("table keys must be str");
    refiner::append_new_key(out, cp::utf8(key), inner(py::handle(value)));
  }
  return out;
}

// A defs name's sequence reduced to its first entry (a binding's row shows
// it; the core reads no other entry).
core::Json first_def_entry(py::handle seq) {
  core::Json out = core::Json::array();
  if (PyList_Check(seq.ptr()) && PyList_GET_SIZE(seq.ptr()) > 0) out.push_back(cp::from_python(PyList_GET_ITEM(seq.ptr(), 0)));
  return out;
}

// The names of each defs scope.
core::Json defs_names(py::handle defs) {
  return per_key(defs, [](py::handle names) {
    if (!PyDict_Check(names.ptr())) return cp::from_python(names);
    return per_key(names, first_def_entry);
  });
}

// The unresolved and unknown entries of each scope (the core lists no other).
core::Json unresolved_calls(py::handle calls) {
  return per_key(calls, [](py::handle entries) {
    if (!PyList_Check(entries.ptr())) return cp::from_python(entries);
    core::Json out = core::Json::array();
    for (py::handle entry : entries)
      if (!PyDict_Check(entry.ptr()) || is_unresolved_entry(entry)) out.push_back(cp::from_python(entry));
    return out;
  });
}

// File records without their structure and imports: the node table comes
// converted whole, and the host side hands the imports out.
core::Json file_records(py::handle files) {
  if (!PyList_Check(files.ptr())) return cp::from_python(files);
  core::Json out = core::Json::array();
  for (py::handle rec : files) {
    if (!PyDict_Check(rec.ptr())) {
      out.push_back(cp::from_python(rec));
      continue;
    }
    core::Json slim = core::Json::object();
    for (const char* key : {"path", "language", "line_count", "docstring"})
      if (PyObject* value = PyDict_GetItemString(rec.ptr(), key)) refiner::append_new_key(slim, key, cp::from_python(value));
    out.push_back(std::move(slim));
  }
  return out;
}

// The core's copy of the refined map: the tables its build reads, reduced
// to what it reads of them.
core::Json core_copy(py::handle enriched) {
  core::Json out = core::Json::object();
  auto copy = [&](const char* key, core::Json (*reduce)(py::handle)) {
    py::object value = cp::get_item(enriched, key);
    refiner::append_new_key(out, key, reduce(value));
  };
  copy("symbols", cp::from_python);
  copy("files", file_records);
  copy("edges", cp::from_python);
  copy("references", cp::from_python);
  copy("inheritance", cp::from_python);
  copy("candidate_edges", cp::from_python);
  copy("external_calls", unresolved_calls);
  copy("defs", defs_names);
  py::object flow = cp::get_item(enriched, "flow");
  refiner::append_new_key(out, "flow", PyDict_Check(flow.ptr()) ? core::Json::object() : cp::from_python(flow));
  return out;
}

std::shared_ptr<ix::CodeIndex> build_core(py::handle enriched) {
  core::Json copy = core_copy(enriched);
  return cp::nogil([&] { return std::make_shared<ix::CodeIndex>(ix::build(std::move(copy))); });
}

void set_shared_members(PyCodeIndex& self, py::module_& m, py::handle data, py::handle source_root) {
  auto& mb = self.members;
  py::object enriched = m.attr("parse")(data);
  mb["enriched"] = enriched;
  mb["raw"] = py::reinterpret_borrow<py::object>(data);
  mb["nodes"] = enriched["symbols"];
  mb["edges"] = m.attr("load_call_edges")(data);
  mb["third_party"] = enriched["third_party"];
  mb["other_files"] = enriched["other_files"];
  mb["source_root"] = root_path(source_root, enriched["root"]);
  mb["_markup"] = py::none();
  mb["markup_cache"] = py::dict();
  mb["candidate_edges"] = enriched["candidate_edges"];
  mb["references"] = enriched["references"];
}

// [dispatch construction] The dispatch tier: filled by the expansion over
// the completed candidate list; until then empty tables.
void set_pending_members(PyCodeIndex& self) {
  for (const char* name : {"overridden_by", "dispatch_bases_of", "dispatch_callers_of", "dispatch_callees_of"})
    self.members[name] = py::dict();
  self.members["dispatch_hubs"] = py::set();
}

// [mention construction] The mention index over the map's files.
py::object mention_index(PyCodeIndex&) { return py::dict(); }

void set_late_members(PyCodeIndex& self, py::module_& m, py::handle data) {
  auto& mb = self.members;
  py::object enriched = mb.at("enriched");
  mb["skims_full"] = m.attr("build_skims")(data, py::arg("candidate_edges") = mb.at("candidate_edges"),
                                           py::arg("max_steps") = py::none());
  mb["defs"] = enriched["defs"];
  mb["flow"] = enriched["flow"];
  mb["external_calls"] = enriched["external_calls"];
  mb["unindexed"] = shared_or_new_list(enriched["unindexed"]);
  mb["skipped_dirs"] = shared_or_new_list(enriched["skipped_dirs"]);
  mb["mention_index"] = mention_index(self);
  mb["_observed_node_ids"] = py::set();
}

std::unique_ptr<PyCodeIndex> construct(py::object data, py::object source_root) {
  cp::dict_arg(data, "CodeIndex data");
  cp::GcPause pause;  // the refined map and the tables are many new containers
  py::module_ m = py::module_::import("colloquy");
  auto self = std::make_unique<PyCodeIndex>();
  set_shared_members(*self, m, data, source_root);
  self->core = build_core(self->members.at("enriched"));
  set_pending_members(*self);
  set_late_members(*self, m, data);
  return self;
}

// --- derived tables, made on first access ---------------------------------

py::object ids_table(const ix::Grouped<std::string>& table) {
  py::dict out;
  for (const auto& [key, ids] : table.entries()) {
    py::list list(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), cp::str_of(ids[i]).release().ptr());
    cp::set_item(out, cp::str_of(key), list);
  }
  return out;
}

// Lists of the host's own records, by their positions in `source`.
py::object records_table(const ix::Grouped<std::size_t>& table, py::handle source) {
  py::list records = cp::list_arg(source, "a record list");
  py::dict out;
  for (const auto& [key, positions] : table.entries()) {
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
  for (const auto& [key, value] : table.entries()) cp::set_item(out, cp::str_of(key), cp::to_python(core::Json(value)));
  return out;
}

py::object grouped_json_table(const ix::Grouped<core::Json>& table) {
  py::dict out;
  for (const auto& [key, rows] : table.entries()) {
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
  for (const auto& [path, i] : self.core->imports_by_file.entries()) out[cp::str_of(path)] = list_or_new(files[i], "imports");
  return out;
}

// A borrowed value of a host record, or nullptr.
PyObject* field(PyObject* record, const char* key) {
  return PyDict_Check(record) ? PyDict_GetItemString(record, key) : nullptr;
}

// Keys are the edge records' own caller and callee texts.
py::object edge_sites(PyCodeIndex& self) {
  py::list edges = cp::list_arg(self.at("enriched")["edges"], "edges");
  py::dict out;
  for (const auto& [pair, i] : self.core->edge_sites.entries()) {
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
  for (const auto& [path, scope] : self.core->module_defs.entries()) out[cp::str_of(path)] = defs[cp::str_of(scope)];
  return out;
}

py::object bindings(PyCodeIndex& self) {
  py::object defs = self.at("defs");
  py::dict out;
  const py::str k_scope("scope"), k_name("name"), k_seq("seq");
  const std::string* last_scope = nullptr;
  py::str scope;
  py::object names;
  for (const auto& [id, b] : self.core->bindings.entries()) {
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

// Each builder reads the core's table of the same name.
const std::unordered_map<std::string, Builder>& builders() {
  static const std::unordered_map<std::string, Builder> table{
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
  };
  return table;
}

py::object member(PyCodeIndex& self, const std::string& name) {
  auto it = self.members.find(name);
  if (it != self.members.end()) return it->second;
  cp::GcPause pause;
  cp::SharedKeys keys;  // the rows' keys: one str each
  py::object value = builders().at(name)(self);
  self.members[name] = value;
  return value;
}

// --- query arguments -------------------------------------------------------

// A symbol name argument: a text as it is, a number as its printed form;
// any other value raises TypeError naming the argument.
[[maybe_unused]] std::string query_name(py::handle obj, const char* what) {
  if (PyUnicode_Check(obj.ptr())) return cp::utf8(obj);
  if (PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr())) return cp::utf8(py::str(obj));
  cp::wrong_type(obj, what, "str");
}

// --- rows and stamps -------------------------------------------------------

std::string node_id_arg(py::handle id) {
  if (!PyUnicode_Check(id.ptr())) {
    PyErr_SetObject(PyExc_KeyError, id.ptr());
    throw py::error_already_set();
  }
  return cp::str_arg(id, "node_id");
}

py::str span(PyCodeIndex& self, py::handle node_id) {
  return cp::str_of(ix::span(*self.core, node_id_arg(node_id)));
}

// The row's "observed" is the host record's own value.
py::dict brief(PyCodeIndex& self, py::handle node_id) {
  py::dict row = cp::to_python(ix::brief(*self.core, node_id_arg(node_id)));
  py::object record = self.at("nodes")[node_id];
  py::object observed = cp::lookup(record, py::str("observed"));
  if (observed) row["observed"] = observed;
  else cp::discard(row, py::str("observed"));
  return row;
}

void clear_stamps(PyCodeIndex& self) {
  py::object nodes = self.at("nodes");
  py::str key("observed");
  for (py::handle id : py::iter(self.at("_observed_node_ids"))) {
    py::object record = cp::lookup(nodes, id);
    if (record && !record.is_none()) cp::discard(record, key);
    if (PyUnicode_Check(id.ptr())) ix::clear_observed(*self.core, cp::str_arg(id, "a node id"));
  }
  self.members["_observed_node_ids"] = py::set();
}

void stamp_all(PyCodeIndex& self, py::handle records, const char* reason) {
  if (!records) return;  // an absent list reads as empty
  py::object nodes = self.at("nodes");
  py::object stamped = self.at("_observed_node_ids");
  for (py::handle rec : py::iter(records)) {
    py::object callee = rec[py::str("callee")];
    if (!cp::contains(nodes, callee)) continue;
    py::dict stamp;
    stamp["reason"] = reason;
    nodes[callee][py::str("observed")] = stamp;
    cp::add(stamped, callee);
    if (PyUnicode_Check(callee.ptr())) ix::stamp_observed(*self.core, cp::str_arg(callee, "a node id"), reason);
  }
}

void apply_observed(PyCodeIndex& self, py::handle merged) {
  clear_stamps(self);
  py::dict record = cp::dict_arg(merged, "merged");
  stamp_all(self, cp::lookup(record, py::str("collapsed")), "collapse");
  stamp_all(self, cp::lookup(record, py::str("dynamic")), "dynamic");
}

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

// --- [resolution] ------------------------------------------------------------

// A core BriefRow for the host: its "observed" is the host record's own value.
py::object host_row(PyCodeIndex& self, const core::Json& row) {
  py::object out = cp::to_python(row);
  if (!row.contains("observed")) return out;
  py::object record = cp::lookup(self.at("nodes"), cp::str_of(row.at("id").get_ref<const std::string&>()));
  py::object observed = record ? cp::lookup(record, py::str("observed")) : py::object();
  if (observed) out[py::str("observed")] = observed;
  return out;
}

py::list host_rows(PyCodeIndex& self, const core::Json& rows) {
  py::list out;
  for (const core::Json& row : rows) out.append(host_row(self, row));
  return out;
}

py::list resolve_ids(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = query_name(name_or_id, "name_or_id");
  std::vector<std::string> ids = cp::nogil([&] { return ix::resolve(*self.core, name); });
  py::list out;
  for (const std::string& id : ids) out.append(cp::str_of(id));
  return out;
}

py::object resolve_one(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = query_name(name_or_id, "name_or_id");
  core::Json found = cp::nogil([&] { return ix::resolve_one(*self.core, name); });
  if (found.is_null()) return py::none();
  if (!found.contains("ambiguous")) return host_row(self, found);
  py::dict out;
  out["ambiguous"] = host_rows(self, found.at("ambiguous"));
  return out;
}

py::object resolve_line_locator(PyCodeIndex& self, py::handle text) {
  const std::string locator = query_name(text, "text");
  std::optional<std::string> id = cp::nogil([&] { return ix::resolve_line_locator(*self.core, locator); });
  if (!id) return py::none();
  return cp::str_of(*id);
}

py::list search_one(PyCodeIndex& self, py::handle q) {
  const std::string text = query_name(q, "q");
  return host_rows(self, cp::nogil([&] { return ix::search_one(*self.core, text); }));
}

// A text gives its rows, a list a dict of them keyed by first occurrence.
py::object search_symbols(PyCodeIndex& self, py::handle query) {
  if (PyUnicode_Check(query.ptr())) return search_one(self, query);
  if (!PyList_Check(query.ptr())) cp::wrong_type(query, "query", "str or a list");
  const std::vector<std::string> names = cp::name_items(query, "query");
  core::Json found = cp::nogil([&] { return ix::search_symbols(*self.core, names); });
  py::dict out;
  for (auto it = found.begin(); it != found.end(); ++it) out[cp::str_of(it.key())] = host_rows(self, *it);
  return out;
}

py::list resolve_binding(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = query_name(name_or_id, "name_or_id");
  std::vector<std::string> ids = cp::nogil([&] { return ix::resolve_binding(*self.core, name); });
  py::list out;
  for (const std::string& id : ids) out.append(cp::str_of(id));
  return out;
}

py::object binding_brief(PyCodeIndex& self, py::handle bid) {
  return cp::to_python(ix::binding_brief(*self.core, node_id_arg(bid)));
}

// --- [dispatch, call tree, callers, hierarchy] ---------------------------------

// --- [cards, mentions, linking] ----------------------------------------------

// --- [listings, source] ------------------------------------------------------

// --- [data flow] -------------------------------------------------------------

// --- [files, markup, search] ---------------------------------------------------

}  // namespace

void define_code_index(py::module_& m) {
  if (core::py::class_exists<PyCodeIndex>(m, "CodeIndex")) return;
  py::class_<PyCodeIndex> cls(m, "CodeIndex", py::dynamic_attr(),
                              "The precomputed index over one analyzer map.");
  cls.def(py::init(&construct), py::arg("data"), py::arg("source_root") = py::none());
  for (const char* name : kMembers) {
    const std::string key = name;
    cls.def_property(
        name, [key](PyCodeIndex& self) { return member(self, key); },
        [key](PyCodeIndex& self, py::object value) { self.members[key] = std::move(value); });
  }
  cls.def("_span", &span, py::arg("node_id"), "The line-span text of a node.");
  cls.def("_brief", &brief, py::arg("node_id"), "The one-line row of a node.");
  cls.def("apply_observed", &apply_observed, py::arg("merged"),
          "Replaces the observed stamps with those of the last traced run.");
  // [resolution]
  cls.def("_resolve", &resolve_ids, py::arg("name_or_id"), "The node ids a name denotes, in resolution order.");
  cls.def("_resolve_one", &resolve_one, py::arg("name_or_id"),
          "None, the row of the one match, or {'ambiguous': the first 20 rows}.");
  cls.def("_resolve_line_locator", &resolve_line_locator, py::arg("text"),
          "The innermost symbol at a 'path:line' locator, or None.");
  cls.def("search_symbols", &search_symbols, py::arg("query"),
          "The rows of the symbols and bindings a name (or each name of a list) may mean.");
  cls.def("_search_one", &search_one, py::arg("q"), "The search rows of one name.");
  cls.def("_resolve_binding", &resolve_binding, py::arg("name_or_id"),
          "The binding ids an owner-qualified name denotes.");
  cls.def("_binding_brief", &binding_brief, py::arg("bid"), "The one-line row of a binding.");

  // [dispatch, call tree, callers, hierarchy]

  // [cards, mentions, linking]

  // [listings, source]

  // [data flow]

  // [files, markup, search]

}

}  // namespace colloquy::bind
