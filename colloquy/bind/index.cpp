// The code index's binding: the class `CodeIndex`. It keeps the refined
// map's own host objects as the shared members, the core's tables beside
// them, and makes each derived table a host value on first access (then the
// same object on every access).
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/index/binding_queries.h"
#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/call_tree.h"
#include "colloquy/index/callers.h"
#include "colloquy/index/cards.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/directory.h"
#include "colloquy/index/flow_back.h"
#include "colloquy/index/flow_forward.h"
#include "colloquy/index/grep.h"
#include "colloquy/index/hierarchy.h"
#include "colloquy/index/linkify.h"
#include "colloquy/index/listings.h"
#include "colloquy/index/markup.h"
#include "colloquy/index/paths.h"
#include "colloquy/index/profile.h"
#include "colloquy/index/mentions.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"
#include "colloquy/index/scopes.h"
#include "colloquy/index/search.h"
#include "colloquy/index/skim.h"
#include "colloquy/index/source.h"
#include "colloquy/settings/aliasing.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/unicode.h"
#include "refiner/nodes.h"
#include "refiner/skims.h"

namespace colloquy::bind {

namespace {

namespace cp = core::py;
namespace ix = colloquy::index;

// One index as Python sees it. The core holds the C++ tables that the queries walk; members maps
// attribute names to Python values, some set by construct and others added by member() on first
// access. Assigning an attribute from Python changes members but not the core, so a query that
// reads the core does not notice it.
struct PyCodeIndex {
  std::shared_ptr<ix::CodeIndex> core;
  std::unordered_map<std::string, py::object> members;
  // Throws when the name has no entry yet. Use it for members that construct fills; a table made
  // on demand must be fetched through member().
  py::object& at(const char* name) { return members.at(name); }
};

using Builder = py::object (*)(PyCodeIndex&);

// --- construction ---------------------------------------------------------

py::object root_path(py::handle argument, py::handle map_root) {
  // The caller's argument wins over the root stored in the map. With neither there is no root, and
  // the queries that need files on disk answer without one.
  py::object path = py::module_::import("pathlib").attr("Path");
  if (!argument.is_none()) return path(argument);
  // An empty text must not reach Path, which would turn it into the current directory.
  if (PyUnicode_Check(map_root.ptr()) && PyUnicode_GetLength(map_root.ptr()) > 0) return path(map_root);
  return py::none();
}

// The refined map's value when it is not empty, else a new empty list.
py::object shared_or_new_list(py::handle value) {
  // None and an empty value both end as a new list, so readers of the member can rely on getting a
  // list or the map's own non-empty value.
  if (cp::truthy(value)) return py::reinterpret_borrow<py::object>(value);
  return py::list();
}

// --- the core's copy: only what its tables read ---------------------------

// An import record reduced to what the backward walk reads of it.
core::Json import_facts(py::handle imports) {
  // Anything other than a list counts as no imports rather than as an error.
  if (!PyList_Check(imports.ptr())) return core::Json::array();
  core::Json out = core::Json::array();
  for (py::handle rec : imports) {
    core::Json slim = core::Json::object();
    for (const char* key : {"source", "resolved"}) {
      // The pointer is borrowed and null when the key is absent. An absent key stays absent in the
      // copy, and a record that is not a dict becomes an empty object, so the number of records
      // does not change.
      PyObject* value = PyDict_Check(rec.ptr()) ? PyDict_GetItemString(rec.ptr(), key) : nullptr;
      if (value != nullptr) refiner::append_new_key(slim, key, cp::from_python(value));
    }
    out.push_back(std::move(slim));
  }
  return out;
}

// File records without their structure: the node table comes converted
// whole, and the host side hands the import records out (the core keeps
// their source and resolved paths).
core::Json file_records(py::handle files) {
  // A value that is not a list is converted as it stands, leaving it to the core's build to deal
  // with.
  if (!PyList_Check(files.ptr())) return cp::from_python(files);
  core::Json out = core::Json::array();
  for (py::handle rec : files) {
    if (!PyDict_Check(rec.ptr())) {
      // The record is kept even though it cannot be reduced, because positions matter:
      // imports_by_file uses the core's position of a file to index the host's own list. Dropping
      // record 2 would make position 3 point at the wrong file.
      out.push_back(cp::from_python(rec));
      continue;
    }
    core::Json slim = core::Json::object();
    // Only keys that the record has are copied, so the core can tell a missing docstring from a
    // null one.
    for (const char* key : {"path", "language", "line_count", "docstring"})
      if (PyObject* value = PyDict_GetItemString(rec.ptr(), key)) refiner::append_new_key(slim, key, cp::from_python(value));
    if (PyObject* imports = PyDict_GetItemString(rec.ptr(), "imports"))
      refiner::append_new_key(slim, "imports", import_facts(imports));
    out.push_back(std::move(slim));
  }
  return out;
}

// The core's copy of the refined map: the tables its build reads, reduced
// to what it reads of them.
core::Json core_copy(py::handle enriched) {
  core::Json out = core::Json::object();
  // Each table is fetched from the map and passed through its reducer: from_python copies it
  // whole, file_records trims it.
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
  copy("external_calls", cp::from_python);  // listed whole by the listings
  copy("defs", cp::from_python);  // every entry: the data-flow walks read them all
  py::object flow = cp::get_item(enriched, "flow");
  // A flow table that is a dict goes in as an empty object, which spares converting all of it. The
  // queries that need it fetch single scopes from the host's flow through HostFlowSources. Another
  // kind of value is converted unchanged.
  refiner::append_new_key(out, "flow", PyDict_Check(flow.ptr()) ? core::Json::object() : cp::from_python(flow));
  return out;
}

// The copy reads Python objects and needs the GIL; the build works on the copy alone and runs
// without it.
std::shared_ptr<ix::CodeIndex> build_core(py::handle enriched) {
  core::Json copy = core_copy(enriched);
  return cp::nogil([&] { return std::make_shared<ix::CodeIndex>(ix::build(std::move(copy))); });
}

void set_shared_members(PyCodeIndex& self, py::module_& m, py::handle data, py::handle source_root) {
  auto& mb = self.members;
  // Everything else here is read from the parsed map, so it comes first. parse is looked up on the
  // module at each construction, which means a replacement set there takes effect.
  py::object enriched = m.attr("parse")(data);
  mb["enriched"] = enriched;
  mb["raw"] = py::reinterpret_borrow<py::object>(data);
  mb["nodes"] = enriched["symbols"];
  mb["edges"] = m.attr("load_call_edges")(data);
  mb["third_party"] = enriched["third_party"];
  mb["other_files"] = enriched["other_files"];
  mb["source_root"] = root_path(source_root, enriched["root"]);
  // None marks the project as not scanned yet; markup() replaces it with the anchor index.
  mb["_markup"] = py::none();
  mb["markup_cache"] = py::dict();
  // This is the list that append_candidate_entries extends, so it must be the map's own object and
  // not a copy.
  mb["candidate_edges"] = enriched["candidate_edges"];
  mb["references"] = enriched["references"];
}

// [dispatch construction] The dispatch tier of the core's expansion: its
// candidate entries go onto the host's own candidate list (each entry's
// sites the proven edge record's own list), before the skims read it.
py::object ids_table(const ix::Grouped<std::string>& table);

// The list is created with empty slots and each slot takes over the reference given to it, hence
// release(). All slots have to be filled before the list is handed to other code.
py::list str_list(const std::vector<std::string>& ids) {
  py::list out(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), cp::str_of(ids[i]).release().ptr());
  return out;
}

// The proven edge's own sites list, or a new empty list.
py::object edge_sites_of(const ix::CodeIndex& core, py::handle edges, const std::string& caller,
                         const std::string& base) {
  // Two cases give a new empty list: the core does not know the pair, or it knows the pair without
  // a host record behind it. Otherwise the stored number is the position of the record in the edge
  // list.
  const std::size_t* at = core.edge_sites.find(ix::Pair{caller, base});
  if (at == nullptr || *at == ix::kNoRecord) return py::list();
  py::object sites = cp::lookup(PyList_GET_ITEM(edges.ptr(), static_cast<Py_ssize_t>(*at)), py::str("sites"));
  return sites ? sites : py::list();
}

// Must run exactly once per index. The entries are appended in the core's order, so that the
// positions in candidates_by_caller also fit the host's list when records_table reads it.
void append_candidate_entries(PyCodeIndex& self) {
  const ix::CodeIndex& core = *self.core;
  const core::Json& entries = core.enriched.at("candidate_edges");
  py::list target = cp::list_arg(self.at("candidate_edges"), "candidate_edges");
  py::list edges = cp::list_arg(self.at("enriched")["edges"], "edges");
  const py::str k_caller("caller"), k_name("callee_name"), k_candidates("candidates"), k_sites("sites");
  for (std::size_t k = 0; k < core.dispatch_candidate_bases.size(); ++k) {
    // The core keeps its own dispatch entries in one run behind the earlier ones. With
    // dispatch_first_candidate at 10, base number 2 belongs to entry 12.
    const core::Json& e = entries[core.dispatch_first_candidate + k];
    const std::string& caller = e["caller"].get_ref<const std::string&>();
    py::dict entry;
    cp::set_item(entry, k_caller, cp::str_of(caller));
    cp::set_item(entry, k_name, cp::str_of(e["callee_name"].get_ref<const std::string&>()));
    cp::set_item(entry, k_candidates, str_list(e["candidates"].get<std::vector<std::string>>()));
    // The sites list is the one in the edge record itself, so a change to either is seen in both.
    cp::set_item(entry, k_sites, edge_sites_of(core, edges, caller, core.dispatch_candidate_bases[k]));
    cp::append(target, entry);
  }
}

// Fills the dispatch members at construction instead of on first access; builders() has no entry
// for them, so member() could not make them later.
void set_pending_members(PyCodeIndex& self) {
  append_candidate_entries(self);
  const ix::CodeIndex& core = *self.core;
  self.members["overridden_by"] = ids_table(core.overridden_by);
  self.members["dispatch_bases_of"] = ids_table(core.dispatch_bases_of);
  py::set hubs;
  for (const std::string& id : core.dispatch_hubs) cp::add(hubs, cp::str_of(id));
  self.members["dispatch_hubs"] = hubs;
  self.members["dispatch_callers_of"] = ids_table(core.dispatch_callers_of);
  self.members["dispatch_callees_of"] = ids_table(core.dispatch_callees_of);
}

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
      // The list slot takes over a reference while the ids vector keeps its own, so the count has
      // to be raised before the string is stored. entry.ids holds positions in the id table, not
      // the ids themselves.
      PyObject* id = ids[(*entry.ids)[i]].ptr();
      Py_INCREF(id);
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), id);
    }
    cp::set_item(out, cp::str_of(entry.key), list);
  }
  return out;
}

// Converts the index that the core built; build_mention_index is the way to get one over other
// files.
py::object mention_index(PyCodeIndex& self) { return mention_table(self.core->mention_index); }

void set_late_members(PyCodeIndex& self, py::module_& m, py::handle data) {
  auto& mb = self.members;
  py::object enriched = mb.at("enriched");
  // The candidate list passed here must already hold the dispatch entries, so this has to run
  // after set_pending_members. max_steps is None at this point, while skim_source hands its own
  // limit to the paging.
  mb["skims_full"] = m.attr("build_skims")(data, py::arg("candidate_edges") = mb.at("candidate_edges"),
                                           py::arg("max_steps") = py::none());
  mb["defs"] = enriched["defs"];
  mb["flow"] = enriched["flow"];
  mb["external_calls"] = enriched["external_calls"];
  mb["unindexed"] = shared_or_new_list(enriched["unindexed"]);
  mb["skipped_dirs"] = shared_or_new_list(enriched["skipped_dirs"]);
  // The ids that stamp_all has marked. clear_stamps goes through this set to find the records it
  // must strip.
  mb["_observed_node_ids"] = py::set();
}

// The order is fixed: the core is built from the parsed map, the pending members need the core,
// and the late members need the candidate list those have extended. If a step throws, the
// unique_ptr frees the half-built index.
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
  // Builds new lists and strings at each call, with keys in the table's order. It is member() that
  // makes repeated access return one object.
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
  // The lists hold the host's records themselves, not copies, so a change to a record shows in
  // each table that names it.
  py::list records = cp::list_arg(source, "a record list");
  py::dict out;
  for (const auto& [key, positions] : table.entries()) {
    py::list list(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      // This access has no bounds check. The source must therefore hold its records in the order
      // the core was built from, and at least as many of them.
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
  // The value is wrapped as JSON first, so one template serves tables of numbers and of texts.
  for (const auto& [key, value] : table.entries()) cp::set_item(out, cp::str_of(key), cp::to_python(core::Json(value)));
  return out;
}

py::object grouped_json_table(const ix::Grouped<core::Json>& table) {
  py::dict out;
  for (const auto& [key, rows] : table.entries()) {
    // Unlike records_table, this makes new Python rows from the core's own, as these rows have no
    // host record to share.
    py::list list(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), cp::to_python(rows[i]).release().ptr());
    cp::set_item(out, cp::str_of(key), list);
  }
  return out;
}

py::object list_or_new(py::handle record, const char* key) {
  // Tests for an absent key, not for a false value: an empty list in the record is returned
  // itself, and a stored None is returned as None.
  py::object value = cp::lookup(record, py::str(key));
  return value ? value : py::list();
}

py::object imports_by_file(PyCodeIndex& self) {
  py::list files = cp::list_arg(self.at("enriched")["files"], "files");
  py::dict out;
  // The core keeps only source and resolved of each import, so the full import list is taken from
  // the host's record at the same position.
  for (const auto& [path, i] : self.core->imports_by_file.entries()) out[cp::str_of(path)] = list_or_new(files[i], "imports");
  return out;
}

// A borrowed value of a host record, or nullptr.
PyObject* field(PyObject* record, const char* key) {
  // The caller must not release the result and must take a reference to keep it. A record that is
  // not a dict reads like one without the key.
  return PyDict_Check(record) ? PyDict_GetItemString(record, key) : nullptr;
}

// Keys are the edge records' own caller and callee texts.
py::object edge_sites(PyCodeIndex& self) {
  py::list edges = cp::list_arg(self.at("enriched")["edges"], "edges");
  py::dict out;
  for (const auto& [pair, i] : self.core->edge_sites.entries()) {
    // A pair marked kNoRecord has no edge record to read; its key is then made from the core's
    // texts and its value is an empty list.
    PyObject* rec = i == ix::kNoRecord ? nullptr : PyList_GET_ITEM(edges.ptr(), static_cast<Py_ssize_t>(i));
    PyObject* caller = rec ? field(rec, "caller") : nullptr;
    PyObject* callee = rec ? field(rec, "callee") : nullptr;
    // PyTuple_Pack takes its own references to the two borrowed texts and returns a new tuple,
    // which is why the result is stolen and not borrowed.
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
  // The core knows which scope id belongs to a path; the value is the entry of that scope in the
  // host's defs.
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
    // The scope text and its names are fetched again only when the scope differs from that of the
    // entry before. Bindings in scopes A, A, B cost two lookups instead of three. Entries in mixed
    // order would still come out right, just with more lookups.
    if (last_scope == nullptr || *last_scope != b.scope) {
      last_scope = &b.scope;
      scope = cp::str_of(b.scope);
      names = cp::get_item(defs, scope);
    }
    py::str name = cp::str_of(b.name);
    py::dict entry;
    cp::set_item(entry, k_scope, scope);
    cp::set_item(entry, k_name, name);
    // seq is the host's own definition list for the name, so the entry shares it with defs.
    cp::set_item(entry, k_seq, cp::get_item(names, name));
    cp::set_item(out, cp::str_of(id), entry);
  }
  return out;
}

// Each builder reads the core's table of the same name.
const std::unordered_map<std::string, Builder>& builders() {
  // Lambdas without captures convert to the plain Builder pointer. A name in kMembers must either
  // be set by construct or have an entry here, or reading that attribute from Python fails in
  // member().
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
      {"mention_index", mention_index},
  };
  return table;
}

py::object member(PyCodeIndex& self, const std::string& name) {
  auto it = self.members.find(name);
  // A value assigned from Python is found here as well, so it takes the place of the built table,
  // even if that was never built.
  if (it != self.members.end()) return it->second;
  cp::GcPause pause;
  cp::SharedKeys keys;  // the rows' keys: one str each
  // The value is stored after the builder has returned. A builder that throws leaves no entry, and
  // the next access tries again.
  py::object value = builders().at(name)(self);
  self.members[name] = value;
  return value;
}

// --- query arguments -------------------------------------------------------

// A symbol name argument: a text as it is, a number as its printed form;
// any other value raises TypeError naming the argument.
std::string query_name(py::handle obj, const char* what) {
  if (PyUnicode_Check(obj.ptr())) return cp::utf8(obj);
  // Python's bool is a kind of int, so True is accepted too and becomes the text True, as 42
  // becomes 42.
  if (PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr())) return cp::utf8(py::str(obj));
  cp::wrong_type(obj, what, "str");
}

// A name the model gave a query, an absolute path inside the project root
// taken as the root-relative path the index keys files by.
std::string index_name(PyCodeIndex& self, py::handle obj, const char* what) {
  // With /work/app as the root, /work/app/lib/a.py becomes lib/a.py. Query texts that are not
  // paths go through here as well, since a name argument may be either.
  return ix::root_relative_name(query_name(obj, what), cp::opt_fs_path_arg(member(self, "source_root"), "source_root"));
}

// --- rows and stamps -------------------------------------------------------

std::string node_id_arg(py::handle id) {
  // A value that is not a str raises KeyError, as a failed dict lookup would, instead of a
  // TypeError.
  if (!PyUnicode_Check(id.ptr())) {
    PyErr_SetObject(PyExc_KeyError, id.ptr());
    throw py::error_already_set();
  }
  return cp::name_arg(id, "node_id");
}

py::str span(PyCodeIndex& self, py::handle node_id) {
  return cp::str_of(ix::span(*self.core, node_id_arg(node_id)));
}

// The row's "observed" is the host record's own value.
py::dict brief(PyCodeIndex& self, py::handle node_id) {
  py::dict row = cp::to_python(ix::brief(*self.core, node_id_arg(node_id)));
  // Reading the record through the host's table raises KeyError for an id that the table lacks,
  // even if the core knows it.
  py::object record = self.at("nodes")[node_id];
  py::object observed = cp::lookup(record, py::str("observed"));
  // The host's record decides: its stamp replaces what the core's row carries, and without one the
  // core's stamp is removed from the row.
  if (observed) row["observed"] = observed;
  else cp::discard(row, py::str("observed"));
  return row;
}

// Undoes stamp_all on both sides, the host's records and the core's copies, because rows are drawn
// from both.
void clear_stamps(PyCodeIndex& self) {
  py::object nodes = self.at("nodes");
  py::str key("observed");
  for (py::handle id : py::iter(self.at("_observed_node_ids"))) {
    // A node may have been removed or replaced by None since it was stamped; such an id is passed
    // over on the host side.
    py::object record = cp::lookup(nodes, id);
    if (record && !record.is_none()) cp::discard(record, key);
    if (PyUnicode_Check(id.ptr())) ix::clear_observed(*self.core, cp::name_arg(id, "a node id"));
  }
  // A new set is put in place instead of emptying the old one, so a set that Python code still
  // holds keeps its ids.
  self.members["_observed_node_ids"] = py::set();
}

void stamp_all(PyCodeIndex& self, py::handle records, const char* reason) {
  if (!records) return;  // an absent list reads as empty
  py::object nodes = self.at("nodes");
  py::object stamped = self.at("_observed_node_ids");
  for (py::handle rec : py::iter(records)) {
    py::object callee = rec[py::str("callee")];
    // A callee that is not in the node table has no record to mark and is passed over.
    if (!cp::contains(nodes, callee)) continue;
    py::dict stamp;
    stamp["reason"] = reason;
    nodes[callee][py::str("observed")] = stamp;
    // The id must be noted together with the stamp, or the next clear_stamps would leave the mark
    // in place.
    cp::add(stamped, callee);
    if (PyUnicode_Check(callee.ptr())) ix::stamp_observed(*self.core, cp::name_arg(callee, "a node id"), reason);
  }
}

void apply_observed(PyCodeIndex& self, py::handle merged) {
  // Old stamps go first, so a node missing from the new run does not keep its mark.
  clear_stamps(self);
  py::dict record = cp::dict_arg(merged, "merged");
  stamp_all(self, cp::lookup(record, py::str("collapsed")), "collapse");
  // Runs second, so a callee found in both lists ends with the reason dynamic in its host record.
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
  // The core's row decides whether a stamp is shown at all; the host's record then supplies the
  // value. Without a stamp in the record, the core's value stays, whereas brief removes it.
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

// The pattern of the queries below: arguments become C++ values while the GIL is held, the core
// searches without it, and Python results are made once it is back.
py::list resolve_ids(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  std::vector<std::string> ids = cp::nogil([&] { return ix::resolve(*self.core, name); });
  py::list out;
  for (const std::string& id : ids) out.append(cp::str_of(id));
  return out;
}

py::object resolve_one(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  core::Json found = cp::nogil([&] { return ix::resolve_one(*self.core, name); });
  // Three shapes can come back: nothing found gives None, one match gives its row, and several
  // give a dict whose rows each pass through host_row.
  if (found.is_null()) return py::none();
  if (!found.contains("ambiguous")) return host_row(self, found);
  py::dict out;
  out["ambiguous"] = host_rows(self, found.at("ambiguous"));
  return out;
}

py::object resolve_line_locator(PyCodeIndex& self, py::handle text) {
  // The whole locator is passed as a name, so an absolute path with a line number is tried against
  // the root like other names.
  const std::string locator = index_name(self, text, "text");
  std::optional<std::string> id = cp::nogil([&] { return ix::resolve_line_locator(*self.core, locator); });
  if (!id) return py::none();
  return cp::str_of(*id);
}

py::list search_one(PyCodeIndex& self, py::handle q) {
  // Takes the text as typed, without the root-relative step, because a search word is not read as
  // a path.
  const std::string text = query_name(q, "q");
  return host_rows(self, cp::nogil([&] { return ix::search_one(*self.core, text); }));
}

// A text gives its rows, a list a dict of them keyed by first occurrence.
py::object search_symbols(PyCodeIndex& self, py::handle query) {
  if (PyUnicode_Check(query.ptr())) return search_one(self, query);
  if (!PyList_Check(query.ptr())) cp::wrong_type(query, "query", "str or a list");
  const std::vector<std::string> names = cp::name_items(query, "query");
  // All names go to the core in one call, so the GIL is released once for the whole list and not
  // once per name.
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
  // Goes through node_id_arg, so an id that is not a str raises KeyError here too.
  return cp::to_python(ix::binding_brief(*self.core, node_id_arg(bid)));
}

// --- [dispatch, call tree, callers, hierarchy] ---------------------------------

// The answer for a binding id to a query that has no meaning on a value.
std::optional<py::object> value_refusal(PyCodeIndex& self, const std::string& name, ix::ValueQuery query) {
  // The switch is read from the module at each call, so changing it in Python affects the next
  // answer. An empty result means that the query applies to this name and the caller should go on.
  const bool on = cp::truthy(py::module_::import("colloquy").attr("TOOL_ALIASES_ON"));
  std::optional<core::Json> answer = ix::value_query_refusal(*self.core, name, query, on);
  if (!answer) return std::nullopt;
  return cp::to_python(*answer);
}

py::object call_tree(PyCodeIndex& self, py::handle name_or_id, py::handle direction, py::handle include_candidates) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  // The refusal comes before direction is looked at, so a binding id gets the same answer whatever
  // the direction.
  if (auto refused = value_refusal(self, name, ix::ValueQuery::call_tree)) return *refused;
  std::optional<std::string> dir;  // another type never matches
  if (PyUnicode_Check(direction.ptr())) dir = cp::utf8(direction);
  const bool candidates = cp::truthy(include_candidates);
  return cp::to_python(cp::nogil([&] { return ix::call_tree(*self.core, name, dir, candidates); }));
}

py::object get_callers(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  if (auto refused = value_refusal(self, name, ix::ValueQuery::callers)) return *refused;
  return cp::to_python(cp::nogil([&] { return ix::get_callers(*self.core, name); }));
}

py::object get_hierarchy(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  if (auto refused = value_refusal(self, name, ix::ValueQuery::hierarchy)) return *refused;
  return cp::to_python(cp::nogil([&] { return ix::get_hierarchy(*self.core, name); }));
}

py::set method_names(PyCodeIndex& self, py::handle class_id) {
  py::set out;
  if (!PyUnicode_Check(class_id.ptr())) return out;  // no node has such an id
  // Labels go into a set, so methods that share a label appear once.
  for (const std::string& label : ix::method_names(*self.core, cp::utf8(class_id))) cp::add(out, cp::str_of(label));
  return out;
}

// --- [cards, mentions, linking] ----------------------------------------------

// What a card reads of the host's own tables, converted one key at a time.
class HostCardSources final : public ix::CardSources {
 public:
  // Keeps a reference, so the object must not outlive the index; both users create it for a single
  // call. Its methods read Python objects and take no GIL themselves, so the calls that use it
  // must keep the GIL held.
  explicit HostCardSources(PyCodeIndex& self) : self_(self) {}

  core::Json binding_seq(const ix::Binding& b) const override {
    py::object names = cp::lookup(self_.at("defs"), cp::str_of(b.scope));
    // A binding with no entry under its name gets an empty array, which lets the card be built
    // without a special case.
    return converted(cp::lookup(names, cp::str_of(b.name)), core::Json::array());
  }
  core::Json scope_defs(const std::string& scope) const override {
    return converted(cp::lookup(self_.at("defs"), cp::str_of(scope)), core::Json::object());
  }
  core::Json file_imports(const std::string& path) const override {
    // Fetched through member() since the table may not have been made yet; at() would throw on the
    // first card.
    return converted(cp::lookup(member(self_, "imports_by_file"), cp::str_of(path)), core::Json::array());
  }
  core::Json candidate_entries(const std::string& caller) const override {
    return converted(cp::lookup(member(self_, "candidates_by_caller"), cp::str_of(caller)), core::Json::array());
  }
  std::vector<std::string> candidate_callers(const std::string& id) const override {
    std::vector<std::string> out;
    py::object callers = cp::lookup(member(self_, "candidate_callers_of"), cp::str_of(id));
    if (!callers) return out;
    // Entries that are not texts are left out, as the core's caller ids are strings.
    for (py::handle caller : py::iter(callers))
      if (PyUnicode_Check(caller.ptr())) out.push_back(cp::utf8(caller));
    return out;
  }

 private:
  static core::Json converted(const py::object& value, core::Json absent) {
    // Tests for an absent key only. A None stored under the key is still converted and does not
    // turn into the absent value.
    return value ? cp::from_python(value) : std::move(absent);
  }
  PyCodeIndex& self_;
};

// The binding card's note, through the module's tool-name aliasing at use.
std::string binding_note() {
  // The note names tools, and the names shown may be aliased, so it passes through the module's
  // _alias_text at each use instead of being kept in finished form.
  static const char* const kNote =
      "read_source the scope for context; backflow its function for where these values come from";
  py::object aliased = py::module_::import("colloquy").attr("_alias_text")(py::str(kNote));
  return cp::str_arg(aliased, "the aliased note");
}

py::object binding_card(PyCodeIndex& self, py::handle bid) {
  const std::string id = query_name(bid, "bid");
  // Checked before the card is built, so an unknown id raises KeyError carrying the caller's own
  // object.
  if (!self.core->bindings.contains(id)) {
    PyErr_SetObject(PyExc_KeyError, bid.ptr());
    throw py::error_already_set();
  }
  // The GIL stays held here, unlike in most queries, because HostCardSources reads Python tables
  // during the call.
  return cp::to_python(ix::binding_card(*self.core, HostCardSources(self), id, binding_note()));
}

py::object get_definition(PyCodeIndex& self, py::handle name_or_id) {
  const std::string query = index_name(self, name_or_id, "name_or_id");
  // Holds the GIL for the same reason as binding_card. The binding note is made in advance, even
  // when the query turns out to name a symbol.
  return cp::to_python(ix::definition(*self.core, HostCardSources(self), query, binding_note()));
}

// Returns a separate table; neither the mention_index member nor the index that linkify reads is
// changed.
py::object build_mention_index(PyCodeIndex& self, py::handle files) {
  cp::GcPause pause;  // the map is many new containers
  std::vector<std::string> paths;
  for (py::handle rec : py::iter(files)) paths.push_back(cp::name_arg(cp::get_item(rec, "path"), "a file path"));
  return mention_table(ix::build_mention_index(*self.core, paths));
}

py::str linkify(PyCodeIndex& self, py::handle answer_html) {
  const std::string html = cp::str_arg(answer_html, "answer_html");
  // Reads the core's mention index, so assigning mention_index from Python does not alter the
  // links.
  return cp::str_of(cp::nogil([&] { return ix::linkify(self.core->mention_index, html); }));
}

// --- [listings, source] ------------------------------------------------------

bool aliasing_on() { return cp::truthy(py::module_::import("colloquy").attr("TOOL_ALIASES_ON")); }

py::str note_text(const char* text, bool on) { return cp::str_of(colloquy::settings::alias_text(text, on)); }

// null (or absent) stays null; any other value as index_name takes it.
std::optional<std::string> opt_index_name(PyCodeIndex& self, py::handle obj, const char* what) {
  if (obj.is_none()) return std::nullopt;
  return index_name(self, obj, what);
}

// Queries call this before they release the GIL, because the root is a Python path object.
std::optional<std::string> root_text(PyCodeIndex& self) {
  return cp::opt_fs_path_arg(member(self, "source_root"), "source_root");
}

py::object list_external_calls(PyCodeIndex& self, py::handle name_or_id) {
  const std::optional<std::string> name = opt_index_name(self, name_or_id, "name_or_id");
  // Without a name the query covers the whole repository, and there is nothing that could be a
  // binding id, so the refusal is skipped.
  if (name)
    if (auto refused = value_refusal(self, *name, ix::ValueQuery::external_calls)) return *refused;
  const bool on = aliasing_on();
  core::Json out = cp::nogil([&] { return ix::list_external_calls(*self.core, name, on); });
  return cp::to_python(out);
}

py::object list_unresolved_calls(PyCodeIndex& self, py::handle name_or_id) {
  const std::optional<std::string> name = opt_index_name(self, name_or_id, "name_or_id");
  if (name)
    if (auto refused = value_refusal(self, *name, ix::ValueQuery::unresolved_calls)) return *refused;
  // The aliasing switch is a module attribute, so it has to be read before the GIL is released.
  const bool on = aliasing_on();
  core::Json out = cp::nogil([&] { return ix::list_unresolved_calls(*self.core, name, on); });
  return cp::to_python(out);
}

// The value under key, taken out of the dict (None when absent).
py::object pop_key(py::handle dict, const char* key) {
  // Removes the key from the dict it is given. A dict that belongs to the index must be copied
  // before it is passed in.
  py::object value = cp::lookup(dict, py::str(key));
  if (!value) return py::none();
  cp::discard(dict, py::str(key));
  return value;
}

// Keys in the listing's order: third_party, unresolved_imports, note.
void put_surface(py::dict& out, py::object surface, bool on, const char* empty_note) {
  // Taken out before the test below, so a surface with nothing but unresolved imports counts as
  // empty. The answer then has unresolved_imports but no third_party key.
  py::object unresolved = pop_key(surface, "unresolved_imports");
  if (cp::truthy(surface)) out["third_party"] = surface;
  if (cp::truthy(unresolved)) out["unresolved_imports"] = unresolved;
  // The note stands in for both parts and appears when neither has content.
  if (!cp::truthy(surface) && !cp::truthy(unresolved)) out["note"] = note_text(empty_note, on);
}

// A shallow copy of the index's surface: its lists are the index's own.
py::dict whole_dependencies(PyCodeIndex& self, bool on) {
  py::object own = member(self, "third_party");
  // The copy is needed because put_surface takes unresolved_imports out of the dict; done on the
  // member itself, the second call would no longer find it. A member that is not a dict reads as
  // an empty surface.
  py::dict surface = PyDict_Check(own.ptr()) ? py::dict(py::reinterpret_steal<py::object>(PyDict_Copy(own.ptr())))
                                             : py::dict();
  py::dict out;
  put_surface(out, surface, on, ix::kNoThirdParty);
  if (cp::truthy(member(self, "other_files"))) out["see_also"] = ix::kSeeUnlisted;
  return out;
}

// The first record of the map's files with that path, or nothing.
py::object file_record(PyCodeIndex& self, const std::string& path) {
  // Searches the raw map as it was given to the constructor, since the core's copy of a file
  // record is reduced to a few keys.
  py::object files = cp::lookup(member(self, "raw"), py::str("files"));
  if (!files || !PyList_Check(files.ptr())) return py::object();
  py::str key = cp::str_of(path);
  for (py::handle rec : files) {
    PyObject* p = field(rec.ptr(), "path");
    // The type is checked first because PyUnicode_Compare accepts only texts; it returns 0 for
    // equal ones.
    if (p != nullptr && PyUnicode_Check(p) && PyUnicode_Compare(p, key.ptr()) == 0)
      return py::reinterpret_borrow<py::object>(rec);
  }
  return py::object();
}

py::object list_dependencies(PyCodeIndex& self, py::handle name_or_id) {
  const std::optional<std::string> name = opt_index_name(self, name_or_id, "name_or_id");
  const bool on = aliasing_on();
  // An empty text counts as no target, so it lists the whole project just as None does.
  if (!name || name->empty()) return whole_dependencies(self, on);
  if (auto refused = value_refusal(self, *name, ix::ValueQuery::dependencies)) return *refused;
  ix::DependencyTarget t = cp::nogil([&] { return ix::dependency_target(*self.core, *name); });
  // A filled answer is already complete, so it goes back unchanged and no surface is built.
  if (!t.answer.is_null()) return cp::to_python(t.answer);
  py::dict out;
  out["target"] = cp::to_python(t.target);
  py::object surface = py::dict();
  // If the map has no record for the file, the surface stays empty and put_surface writes the note
  // for a target without dependencies.
  if (py::object record = file_record(self, t.file_path)) {
    py::object calls = member(self, "external_calls");
    py::dict filtered;
    // Only the calls of the target's own scopes are handed on, so a query for one function does
    // not show the calls of the rest of its file.
    for (const std::string& scope : t.scopes) {
      py::str key = cp::str_of(scope);
      filtered[key] = cp::get_item(calls, key);
    }
    py::list results;
    results.append(record);
    surface = py::module_::import("colloquy").attr("terrain2").attr("build_third_party")(results, filtered);
  }
  put_surface(out, surface, on, ix::kNoThirdPartyForTarget);
  return out;
}

py::dict list_unlisted_files(PyCodeIndex& self) {
  const bool on = aliasing_on();
  py::object other = member(self, "other_files"), skipped = member(self, "skipped_dirs");
  py::dict out;
  // With neither unlisted files nor skipped directories, the note is the whole answer.
  if (!cp::truthy(other) && !cp::truthy(skipped)) {
    out["note"] = note_text(ix::kNothingUnlisted, on);
    return out;
  }
  if (cp::truthy(other)) {
    out["unlisted_files"] = other;
    core::Json reasons = ix::unlisted_reasons(cp::from_python(member(self, "unindexed")));
    // Left out when no reasons were found, so the key does not appear with an empty value.
    if (!reasons.empty()) out["reasons"] = cp::to_python(reasons);
  }
  if (cp::truthy(skipped)) {
    out["excluded_dirs"] = skipped;
    out["excluded_note"] = note_text(ix::kExcludedNote, on);
  }
  out["note"] = note_text(ix::kUnlistedNote, on);
  return out;
}

using ix::Line;

py::object read_source(PyCodeIndex& self, py::handle name_or_id, py::handle start_line, py::handle end_line,
                       py::handle max_chars) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  const Line start = cp::opt_int_arg(start_line, "start_line");
  const Line end = cp::opt_int_arg(end_line, "end_line");
  const Line cap = cp::opt_int_arg(max_chars, "max_chars");
  const std::optional<std::string> root = root_text(self);
  // Name, bounds and root are all C++ values by now, so the file can be read from disk without
  // holding up other Python threads.
  core::Json out = cp::nogil([&] { return ix::read_source(*self.core, root, name, start, end, cap); });
  return cp::to_python(out);
}

py::object read_raw_file(PyCodeIndex& self, py::handle name_or_path, py::handle start_line, py::handle end_line) {
  const std::optional<std::string> name = opt_index_name(self, name_or_path, "name_or_path");
  const Line start = cp::opt_int_arg(start_line, "start_line");
  const Line end = cp::opt_int_arg(end_line, "end_line");
  const std::optional<std::string> root = root_text(self);
  // Stands after the line arguments, so a bound of the wrong type still raises when the name is
  // None.
  if (!name) return py::none();
  core::Json out = cp::nogil([&] { return ix::read_raw_file(root, *name, start, end); });
  return cp::to_python(out);
}

py::list scope_ids_for(PyCodeIndex& self, py::handle sid) {
  const std::vector<std::string> ids = ix::scope_ids_for(*self.core, cp::name_arg(sid, "sid"));
  py::list out;
  for (const std::string& id : ids) out.append(cp::str_of(id));
  return out;
}

// --- [data flow] -------------------------------------------------------------

// --- [backflow] ----------------------------------------------------------------

// A scope argument: a str, or None for no scope.
ix::Scope scope_arg(py::handle obj, const char* what) { return cp::opt_name_arg(obj, what); }

// A seen set of the host: pairs (scope or None, name) and triples ("field",
// container, field); members of any other shape cannot match a key.
ix::SeenSet seen_arg(py::handle seen) {
  std::unordered_set<std::string> keys;
  for (py::handle item : seen) {
    if (!PyTuple_Check(item.ptr())) continue;
    const Py_ssize_t n = PyTuple_GET_SIZE(item.ptr());
    PyObject* a = PyTuple_GET_ITEM(item.ptr(), 0);
    // A pair becomes a name key, with None as the empty scope; a triple counts only if its first
    // item is the text field. For example (None, x) gives the key of x without a scope, and
    // (field, C, x) gives the key of field x in C. Members that fit neither form are ignored.
    if (n == 2 && PyUnicode_Check(PyTuple_GET_ITEM(item.ptr(), 1)) && (a == Py_None || PyUnicode_Check(a))) {
      ix::Scope scope = a == Py_None ? ix::Scope() : ix::Scope(cp::utf8(a));
      keys.insert(ix::name_key(scope, cp::utf8(PyTuple_GET_ITEM(item.ptr(), 1))));
    } else if (n == 3 && PyUnicode_Check(a) && cp::utf8(a) == "field" &&
               PyUnicode_Check(PyTuple_GET_ITEM(item.ptr(), 1)) && PyUnicode_Check(PyTuple_GET_ITEM(item.ptr(), 2))) {
      keys.insert(ix::field_key(cp::utf8(PyTuple_GET_ITEM(item.ptr(), 1)), cp::utf8(PyTuple_GET_ITEM(item.ptr(), 2))));
    }
  }
  return ix::SeenSet(std::move(keys));
}

ix::Chain via_arg(py::handle via) { return ix::Chain(cp::name_list_arg(via, "via")); }

py::object origins_host(const ix::Origins& records) {
  // Origin records repeat the same few keys, so the key strings are shared while the list is
  // converted.
  cp::SharedKeys keys;
  return cp::to_python(ix::to_json(records));
}

// The index is not used, but the parameter has to be there because the function is bound as a
// method.
py::object classify_expr(PyCodeIndex&, py::handle expr) {
  return cp::str_of(ix::classify_expr(cp::name_arg(expr, "expr")));
}

// The element of seq itself, or None.
py::object nearest_def(py::handle seq, py::handle line) {
  const long long at = cp::int_arg(line, "line");
  // Lines and entries grow together, so the position that the core finds among the lines also
  // picks the host's own entry.
  std::vector<long long> lines;
  std::vector<py::object> entries;
  for (py::handle e : seq) {
    lines.push_back(cp::int_arg(e[py::str("line")], "a DefEntry line"));
    entries.push_back(py::reinterpret_borrow<py::object>(e));
  }
  const std::optional<std::size_t> i = ix::nearest_def(lines, at);
  return i ? entries[*i] : py::none();
}

py::object enclosing_container(PyCodeIndex& self, py::handle scope_id) {
  const ix::Scope scope = scope_arg(scope_id, "scope_id");
  // Runs with the GIL held; the result is a single id or nothing, which becomes None.
  const std::optional<std::string> found = ix::enclosing_container(*self.core, scope);
  return found ? py::object(cp::str_of(*found)) : py::none();
}

py::object origins_of_name(PyCodeIndex& self, py::handle name, py::handle scope_id, py::handle line,
                           py::handle depth, py::handle seen, py::handle via) {
  const std::string n = cp::name_arg(name, "name");
  const ix::Scope scope = scope_arg(scope_id, "scope_id");
  const long long at = cp::int_arg(line, "line");
  // The depth is clamped before it is narrowed to int: -7 becomes -1 and 5000000 becomes 1048576,
  // so the cast cannot lose digits.
  const int budget = static_cast<int>(std::clamp<std::int64_t>(cp::int_arg(depth, "depth"), -1, 1 << 20));
  // The keys are copied out of the host's set, so the walk adds nothing to the set that the caller
  // passed.
  ix::SeenSet keys = seen_arg(seen);
  ix::Chain chain = via_arg(via);
  return origins_host(cp::nogil([&] { return ix::origins_of_name(*self.core, n, scope, at, budget, keys, chain); }));
}

py::object origins_of_expr(PyCodeIndex& self, py::handle expr, py::handle scope_id, py::handle line,
                           py::handle depth, py::handle seen, py::handle via) {
  const std::string e = cp::name_arg(expr, "expr");
  const ix::Scope scope = scope_arg(scope_id, "scope_id");
  const long long at = cp::int_arg(line, "line");
  // The same range as in origins_of_name, so both entry points accept the same depths.
  const int budget = static_cast<int>(std::clamp<std::int64_t>(cp::int_arg(depth, "depth"), -1, 1 << 20));
  ix::SeenSet keys = seen_arg(seen);
  ix::Chain chain = via_arg(via);
  return origins_host(cp::nogil([&] { return ix::origins_of_expr(*self.core, e, scope, at, budget, keys, chain); }));
}

py::object origins_of_field(PyCodeIndex& self, py::handle container_id, py::handle field, py::handle depth,
                            py::handle seen, py::handle via) {
  // A field is found by its container and name alone, so this walk takes no scope and no line.
  const std::string c = cp::name_arg(container_id, "container_id");
  const std::string f = cp::name_arg(field, "field");
  const int budget = static_cast<int>(std::clamp<std::int64_t>(cp::int_arg(depth, "depth"), -1, 1 << 20));
  ix::SeenSet keys = seen_arg(seen);
  ix::Chain chain = via_arg(via);
  return origins_host(cp::nogil([&] { return ix::origins_of_field(*self.core, c, f, budget, keys, chain); }));
}

py::object backflow(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  core::Json out = cp::nogil([&] { return ix::backflow(*self.core, name); });
  // Set up only for the conversion, after the GIL is held again, since it concerns Python strings.
  cp::SharedKeys keys;
  return cp::to_python(out);
}

// --- [forwardflow] -----------------------------------------------------------

// The return scan's flow lines, converted from the host's `flow` scope by
// scope on first use within one query, the GIL taken for each conversion.
class HostFlowSources final : public ix::FlowSources {
 public:
  // Made anew for each query, so a change to the host's flow is seen by the next query but not by
  // scopes this one has already converted.
  explicit HostFlowSources(PyCodeIndex& self) : self_(self) {}
  // The returned pointer leads into the cache. It stays valid while more scopes are added, because
  // unordered_map does not move its elements when it grows; it ends with this object.
  const core::Json* scope_flow(const std::string& scope) override {
    auto it = cache_.find(scope);
    if (it == cache_.end()) {
      // The core calls this from a walk that runs without the GIL, so it must be taken before the
      // host's dict is read. A scope found in the cache does not need it.
      py::gil_scoped_acquire gil;
      py::object value = cp::lookup(self_.at("flow"), cp::str_of(scope));
      std::optional<core::Json> converted;
      // Absent and None both leave the entry empty. The empty entry is cached too, so the scope is
      // not looked up again during the query.
      if (value && !value.is_none()) converted = cp::from_python(value);
      it = cache_.emplace(scope, std::move(converted)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  PyCodeIndex& self_;
  std::unordered_map<std::string, std::optional<core::Json>> cache_;
};

py::object forwardflow(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  HostFlowSources sources(self);
  // The copied pointer keeps the tables alive during the walk, when other Python threads may run.
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  return cp::to_python(cp::nogil([&] { return ix::forwardflow(*core_index, sources, name); }));
}

py::object receiver_at(PyCodeIndex& self, py::handle caller_id, py::handle callee_id, py::handle line) {
  const std::string caller = cp::name_arg(caller_id, "caller_id");
  const std::string callee = cp::name_arg(callee_id, "callee_id");
  // The line is passed on as a JSON value without an integer check, so another type raises no
  // error at this point.
  const std::optional<std::string> var = ix::receiver_at(*self.core, caller, callee, cp::from_python(line));
  if (!var) return py::none();
  return cp::str_of(*var);
}

// The (scope id, name) pairs of a seen set; other members can match no pair.
ix::SeenPairs seen_pairs(py::handle seen) {
  ix::SeenPairs out;
  for (py::handle item : py::iter(seen)) {
    if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) continue;
    PyObject* scope = PyTuple_GET_ITEM(item.ptr(), 0);
    PyObject* name = PyTuple_GET_ITEM(item.ptr(), 1);
    // Narrower than seen_arg: pairs with None as their scope and the field triples are dropped,
    // because this walk keys on a scope text and a name.
    if (PyUnicode_Check(scope) && PyUnicode_Check(name)) out.emplace(cp::utf8(scope), cp::utf8(name));
  }
  return out;
}

py::object sinks_of_name(PyCodeIndex& self, py::handle name, py::handle scope_id, py::handle line, py::handle depth,
                         py::handle seen, py::handle via) {
  const std::string walked = cp::name_arg(name, "name");
  const std::string scope = cp::name_arg(scope_id, "scope_id");
  const std::int64_t from = cp::int_arg(line, "line");
  // Kept at 64 bits and passed on unclamped, unlike the depth in the origin queries.
  const std::int64_t budget = cp::int_arg(depth, "depth");
  const ix::SeenPairs pairs = seen_pairs(seen);
  const std::vector<std::string> steps = cp::name_items(via, "via");
  HostFlowSources sources(self);
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  return cp::to_python(cp::nogil(
      [&] { return ix::sinks_of_name(*core_index, sources, walked, scope, from, budget, pairs, steps); }));
}

// --- [profile] -----------------------------------------------------------------

py::object profile(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  // The text must be finished before the walk starts, because aliasing_on reads the module and
  // needs the GIL.
  const std::string more = colloquy::settings::alias_text(ix::PROFILE_MORE, aliasing_on());
  HostFlowSources sources(self);
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  return cp::to_python(cp::nogil([&] { return ix::profile(*core_index, sources, name, more); }));
}

// --- [trace_path] --------------------------------------------------------------

py::object trace_path(PyCodeIndex& self, py::handle from_name_or_id, py::handle to_name_or_id) {
  const std::string from = index_name(self, from_name_or_id, "from_name_or_id");
  const std::string to = index_name(self, to_name_or_id, "to_name_or_id");
  // Both ends are tested, from before to, and the first that names a value gives the answer; the
  // search then does not run.
  for (const std::string* end : {&from, &to})
    if (auto refused = value_refusal(self, *end, ix::ValueQuery::trace_path)) return *refused;
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  return cp::to_python(cp::nogil([&] { return ix::trace_path(*core_index, from, to); }));
}

// --- [skim_source] -------------------------------------------------------------

// The page offset: a false value reads as 0, anything else as the host's
// int() reads it (a text as a decimal numeral; ValueError or TypeError
// otherwise); a value past 64 bits reads as the largest.
std::int64_t skim_offset(py::handle offset) {
  // Covers None, 0 and an empty text, the last of which int() would reject.
  if (!cp::truthy(offset)) return 0;
  // Follows Python's int(): the text 12 gives 12 and the number 3.9 gives 3. A text such as abc
  // returns null with the error set, which is thrown on.
  auto n = py::reinterpret_steal<py::object>(PyNumber_Long(offset.ptr()));
  if (!n) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
  // Numbers outside 64 bits give no usable value, only the direction: too large becomes the
  // highest offset and too small becomes 0. A small negative number such as -5 is returned as it
  // is.
  if (overflow != 0) return overflow > 0 ? INT64_MAX : 0;
  return v;
}

py::object skim_source(PyCodeIndex& self, py::handle name_or_id, py::handle offset) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  if (auto refused = value_refusal(self, name, ix::ValueQuery::skim)) return *refused;
  // The outlines come from the host's member, so a replaced skims_full is what gets paged.
  py::object skims = member(self, "skims_full");
  const auto skim_of = [&](const std::string& id) -> std::optional<std::string> {
    py::object text = cp::lookup(skims, cp::str_of(id));
    // A missing outline and one that is not a text look the same to the core: there is no skim for
    // this id.
    if (!text || !PyUnicode_Check(text.ptr())) return std::nullopt;
    return cp::utf8(text);
  };
  // Passed as a function so that the offset is converted when ix::skim_source asks for it; a bad
  // offset raises at that moment and not before. This and skim_of read Python objects, so the GIL
  // stays held.
  const auto read_offset = [&] { return skim_offset(offset); };
  return cp::to_python(ix::skim_source(*self.core, name, skim_of, read_offset, refiner::skims::kMaxSteps));
}

// --- [files, markup, search] ---------------------------------------------------

// The raw inventory, walked once per index and kept on the instance.
py::object all_repo_files(const py::object& self_obj) {
  // Takes the Python object and not the C++ struct, because the list is kept as an attribute on
  // the instance, which dynamic_attr in the class definition makes possible.
  if (py::hasattr(self_obj, "_all_files_cache")) return self_obj.attr("_all_files_cache");
  PyCodeIndex& self = self_obj.cast<PyCodeIndex&>();
  py::list out;
  py::object root = self.at("source_root");
  // Without a root the list stays empty, and that empty list is cached as well.
  if (!root.is_none()) {
    const std::string base = cp::fs_path_arg(root, "source_root");
    py::object walk = py::module_::import("colloquy").attr("terrain2").attr("iter_files")(root);
    try {
      for (py::handle path : walk) {
        // A path that does not lie under the root gives no value and is left out; the root itself
        // has an empty relative path and is written as a dot.
        const auto rel = core::paths::relative_to(cp::fs_path_arg(path, "a walked path"), base);
        if (rel) out.append(cp::str_of(rel->empty() ? std::string(".") : *rel));
      }
    } catch (py::error_already_set& e) {
      // An OSError during the walk ends it but keeps the files found so far, and this shorter list
      // is what gets cached. Other errors go to the caller and nothing is cached.
      if (!e.matches(PyExc_OSError)) throw;
    }
  }
  self_obj.attr("_all_files_cache") = out;
  return out;
}

// The anchor index of the project, scanned at most once per index.
py::object markup(PyCodeIndex& self) {
  // A reference into members, so the assignments below store the result for the next call. If the
  // scan throws, the entry is still None and a later call scans again.
  py::object& kept = self.at("_markup");
  if (!kept.is_none()) return kept;
  py::object root = self.at("source_root");
  if (root.is_none()) {
    // The empty result has the same two keys as a real one, because the markup queries index files
    // and anchors without testing for them.
    py::dict empty;
    empty["files"] = py::dict();
    empty["anchors"] = py::dict();
    kept = empty;
  } else {
    kept = py::module_::import("colloquy").attr("pinmark").attr("analyze_directory")(
        root, py::arg("cache") = self.at("markup_cache"));
  }
  return kept;
}

std::size_t count_of(py::handle record, const char* key) {
  py::object list = cp::lookup(record, py::str(key));
  // An absent list counts as 0, so each row carries all its counts.
  return list ? py::len(list) : 0;
}

py::dict markup_list_files(PyCodeIndex& self) {
  py::object artifact = markup(self);
  py::dict rows;
  for (auto item : py::reinterpret_borrow<py::dict>(artifact["files"])) {
    py::dict row;
    row["source"] = cp::get_item(item.second, "source");
    for (const char* key : {"elements", "rules", "js_refs"}) row[key] = count_of(item.second, key);
    rows[item.first] = row;
  }
  py::dict out;
  // Without rows the note is the only key, so a reader must not expect markup_files or
  // total_anchors.
  if (py::len(rows) == 0) {
    out["note"] = "no markup content (HTML/CSS/or templates embedded in code) found";
    return out;
  }
  out["markup_files"] = rows;
  out["total_anchors"] = py::len(artifact["anchors"]);
  return out;
}

// The anchors' keys and names in stored order, with their cards.
std::vector<ix::AnchorName> anchor_names(const py::dict& anchors, std::vector<py::object>& cards) {
  // Fills two lists in step: the name at position i belongs to the card at position i. The queries
  // rely on this when they use the core's hits to index cards.
  std::vector<ix::AnchorName> out;
  for (auto item : anchors) {
    out.push_back({cp::name_arg(item.first, "an anchor key"), cp::shown_text(cp::lookup(item.second, py::str("name")))});
    cards.push_back(py::reinterpret_borrow<py::object>(item.second));
  }
  return out;
}

py::dict markup_find_anchor(PyCodeIndex& self, const py::object& query) {
  const std::string q = cp::name_arg(query, "query");
  py::dict anchors = markup(self)["anchors"];
  std::vector<py::object> cards;
  const std::vector<ix::AnchorName> names = anchor_names(anchors, cards);
  py::dict out;
  // The core sees just keys and names and returns positions; the rows below read kind and counts
  // from the matching cards.
  const std::vector<std::size_t> hits = ix::find_anchors(q, names);
  if (hits.empty()) {
    out["note"] = cp::str_of("no anchor matching " + core::text::quoted(q));
    return out;
  }
  py::list matches;
  for (std::size_t i : hits) {
    py::dict row;
    row["key"] = cp::str_of(names[i].key);
    row["kind"] = cp::get_item(cards[i], "kind");
    row["name"] = cp::get_item(cards[i], "name");
    for (const char* key : {"declared", "styled", "grabbed"}) row[key] = count_of(cards[i], key);
    matches.append(row);
  }
  out["matches"] = matches;
  return out;
}

py::object markup_get_definition(PyCodeIndex& self, const py::object& name_or_id) {
  const std::string raw = cp::name_arg(name_or_id, "name_or_id");
  py::dict anchors = markup(self)["anchors"];
  std::vector<py::object> cards;
  const std::vector<ix::AnchorName> names = anchor_names(anchors, cards);
  const ix::AnchorPick pick = ix::pick_anchor(raw, names);
  // A single hit returns the stored card itself and not a copy, so changes made by the caller
  // reach the index.
  if (pick.hits.size() == 1) return cards[pick.hits.front()];
  py::dict out;
  if (pick.hits.empty()) {
    out["error"] = cp::str_of("no anchor matching " + core::text::quoted(raw) + " -- try markup_find_anchor");
    return out;
  }
  py::list rows;
  // Several hits give key and kind only, enough for the caller to ask again with a full key.
  for (std::size_t i : pick.hits) {
    py::dict row;
    row["key"] = cp::str_of(names[i].key);
    row["kind"] = cp::get_item(cards[i], "kind");
    rows.append(row);
  }
  out["ambiguous"] = rows;
  return out;
}

// The context argument as an integer; a value without one reads as 0.
std::int64_t context_arg(py::handle v) {
  // A bool is answered before the integer branch, which would accept it too: True is 1 and False
  // is 0.
  if (PyBool_Check(v.ptr())) return v.ptr() == Py_True ? 1 : 0;
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // A number that does not fit 64 bits becomes 25 when positive and 0 when negative; grep passes
    // the result through clamp_context anyway.
    return overflow > 0 ? 25 : overflow < 0 ? 0 : n;
  }
  if (PyFloat_Check(v.ptr())) {
    const double d = PyFloat_AS_DOUBLE(v.ptr());
    // Clamped before the cast because converting a double outside the integer range is undefined.
    // So 3.7 gives 3 and 1e300 gives 26, while infinity and NaN give 0.
    return std::isfinite(d) ? static_cast<std::int64_t>(std::clamp(d, -1.0, 26.0)) : 0;
  }
  if (PyUnicode_Check(v.ptr())) {
    auto n = py::reinterpret_steal<py::object>(PyLong_FromUnicodeObject(v.ptr(), 10));
    if (!n) {
      // The failed parse leaves a Python error set. It has to be cleared, as a bad text counts as
      // 0 here and must not surface as an exception later.
      PyErr_Clear();
      return 0;
    }
    // The parsed value is an integer, so this goes one level deep and uses the same overflow rule.
    return context_arg(n);
  }
  return 0;
}

// Whether no component of the path, lower-cased, is a skipped name.
bool outside_skipped(std::string_view path, const std::unordered_set<std::string>& skip) {
  // The names in skip must be lower-cased already. With build in the set, src/Build/a.css is
  // rejected by its second component, while src/builder/a.css passes because whole components are
  // compared.
  for (std::string_view part : core::text::split(path, "/"))
    if (skip.count(core::text::lower_full(part)) != 0) return false;
  return true;
}

// The files one search reads: analyzed files, then markup files, then (for a
// map without analyzed files) every project file, each once.
std::vector<std::string> search_list(const py::object& self_obj, PyCodeIndex& self) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // Keeps the first occurrence and drops later ones, so the order of the calls below is the order
  // in which the files are searched.
  const auto take = [&](std::string path) {
    if (seen.insert(path).second) out.push_back(std::move(path));
  };
  py::list meta = cp::list_arg(member(self, "files_meta"), "files_meta");
  // Analyzed files are taken without the skip test; it applies to the markup and raw files that
  // follow.
  for (py::handle row : meta) take(cp::shown_text(cp::lookup(row, py::str("path"))));
  py::object terrain2 = py::module_::import("colloquy").attr("terrain2");
  std::unordered_set<std::string> skip;
  for (py::handle name : terrain2.attr("DEFAULT_SKIP_DIRS")) skip.insert(core::text::lower_full(cp::utf8(name)));
  // The project's own ignore names join the default ones. load_ignore gets the root, which is set
  // at this point because grep returns earlier without one.
  for (py::handle name : terrain2.attr("load_ignore")(self.at("source_root")))
    skip.insert(core::text::lower_full(cp::utf8(name)));
  // May start the first markup scan of this index, so the first search can take longer than later
  // ones.
  for (auto item : py::reinterpret_borrow<py::dict>(markup(self)["files"])) {
    std::string p = cp::utf8(item.first);
    if (outside_skipped(p, skip)) take(std::move(p));
  }
  if (py::len(meta) == 0)
    for (py::handle path : all_repo_files(self_obj)) {
      std::string p = cp::utf8(path);
      if (outside_skipped(p, skip)) take(std::move(p));
    }
  return out;
}

py::object grep(const py::object& self_obj, const py::object& pattern, const py::object& path,
                const py::object& context, const py::object& multiline) {
  PyCodeIndex& self = self_obj.cast<PyCodeIndex&>();
  ix::GrepRequest request;
  request.pattern = cp::str_arg(pattern, "pattern");
  request.path_filter = cp::opt_name_arg(path, "path");
  py::object root = self.at("source_root");
  // Tested before the search list is built, since both that list and the search need a root. A
  // wrongly typed pattern or path has raised by then.
  if (root.is_none()) {
    py::dict out;
    out["error"] = "no source root available for a raw text search";
    return out;
  }
  request.root = cp::fs_path_arg(root, "source_root");
  // The filter is brought to the same root-relative form as the paths it is compared with, so an
  // absolute path inside the project works too.
  if (request.path_filter) request.path_filter = ix::root_relative_name(*request.path_filter, request.root);
  request.context = ix::clamp_context(context_arg(context));
  request.multiline = cp::truthy(multiline);
  // Read from the module at each search, so a new limit set in Python applies to the next one.
  request.time_limit_s = py::module_::import("colloquy").attr("GREP_TIME_LIMIT_S").cast<double>();
  // Walks Python lists and may run the scans, so it must be finished before the GIL is released.
  request.search_paths = search_list(self_obj, self);
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  core::Json result = cp::nogil([&] { return ix::grep(*core_index, std::move(request)); });
  return cp::to_python(result);
}

py::dict list_files(const py::object& self_obj, const py::object& path) {
  PyCodeIndex& self = self_obj.cast<PyCodeIndex&>();
  const std::string wanted =
      ix::root_relative_name(cp::name_arg(path, "path"), cp::opt_fs_path_arg(member(self, "source_root"), "source_root"));
  py::list meta = cp::list_arg(member(self, "files_meta"), "files_meta");
  // No analyzed files means a project the map has no code for; the listing then falls back to the
  // raw files on disk.
  const bool raw = py::len(meta) == 0;
  py::list rows;
  if (raw) {
    for (py::handle p : all_repo_files(self_obj)) {
      py::dict row;
      row["path"] = p;
      rows.append(row);
    }
  } else {
    // The index's own list and not a copy, so the code below may read rows but must not add to it.
    rows = meta;
  }
  std::vector<std::string> paths;
  // Built in the order of rows, because the level's file entries are positions in this list and
  // are used to index rows again.
  for (py::handle row : rows) paths.push_back(cp::shown_text(cp::lookup(row, py::str("path"))));
  const ix::DirectoryLevel level = ix::directory_level(wanted, paths);
  py::dict out;
  out["dir"] = cp::str_of(level.dir);
  py::list subdirs;
  for (const auto& [name, count] : level.subdirs) {
    py::dict sub;
    sub["name"] = cp::str_of(name);
    sub["files"] = count;
    subdirs.append(sub);
  }
  out["subdirs"] = subdirs;
  py::list files;
  // The list stops at LIST_FILES_MAX; when more exist, the keys below give the full number, so a
  // cut listing can be told from a complete one.
  for (std::size_t i = 0; i < level.files.size() && i < ix::LIST_FILES_MAX; ++i) files.append(rows[level.files[i]]);
  out["files"] = files;
  if (raw)
    out["unindexed_repo"] =
        "no code the map understands -- these are raw files. read_source(<path>) reads any of them; grep searches "
        "them.";
  if (level.files.size() > ix::LIST_FILES_MAX) {
    out["files_truncated"] = true;
    out["files_here_total"] = level.files.size();
  }
  if (const std::string note = ix::directory_note(level); !note.empty()) out["note"] = cp::str_of(note);
  return out;
}

}  // namespace

void define_code_index(py::module_& m) {
  // pybind11 refuses to register one C++ type twice, so a second call must leave before the class
  // is defined.
  if (core::py::class_exists<PyCodeIndex>(m, "CodeIndex")) return;
  // dynamic_attr gives instances an attribute dict; all_repo_files needs it to store its cached
  // list.
  py::class_<PyCodeIndex> cls(m, "CodeIndex", py::dynamic_attr(),
                              "The precomputed index over one analyzer map.");
  cls.def(py::init(&construct), py::arg("data"), py::arg("source_root") = py::none());
  for (const char* name : kMembers) {
    // Both lambdas capture this string by value, so each property keeps the name it stands for
    // after the loop has moved on.
    const std::string key = name;
    // Reading goes through member(), which builds a missing table. Writing puts the value straight
    // into members, so a table assigned before its first reading is not built at all.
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
  cls.def("call_tree", &call_tree, py::arg("name_or_id"), py::arg("direction") = "forward",
          py::arg("include_candidates") = false, "The transitive call closure of one symbol, capped.");
  cls.def("get_callers", &get_callers, py::arg("name_or_id"),
          "The proven callers, possible callers through dispatch and overrides of one symbol.");
  cls.def("get_hierarchy", &get_hierarchy, py::arg("name_or_id"),
          "The bases, ancestry and subclasses of one type.");
  cls.def("_method_names", &method_names, py::arg("class_id"), "The labels of a class's function children.");

  // [cards, mentions, linking]
  cls.def("_binding_card", &binding_card, py::arg("bid"), "The declaration card of one binding id.");
  cls.def("get_definition", &get_definition, py::arg("name_or_id"),
          "What a symbol (or binding) is and what surrounds it.");
  cls.def("_build_mention_index", &build_mention_index, py::arg("files"),
          "A new mention index over the node table and the given file records.");
  cls.def("linkify", &linkify, py::arg("answer_html"),
          "The answer HTML with links defused and uniquely named code spans made navigation references.");

  // [listings, source]
  cls.def("_scope_ids_for", &scope_ids_for, py::arg("sid"), "The scope ids a file or symbol query covers.");
  cls.def("list_external_calls", &list_external_calls, py::arg("name_or_id") = py::none(),
          "The call sites of a scope, file or the whole repository that are not call edges.");
  cls.def("list_dependencies", &list_dependencies, py::arg("name_or_id") = py::none(),
          "The external library surface of the project or of one target.");
  cls.def("list_unlisted_files", &list_unlisted_files, "What is in the project but not in the code map.");
  cls.def("list_unresolved_calls", &list_unresolved_calls, py::arg("name_or_id") = py::none(),
          "The calls the analyzer could not settle, per file or for one file or scope.");
  // kw_only makes max_chars a keyword argument, so a third positional value after the name and
  // start line can only be the end line.
  cls.def("read_source", &read_source, py::arg("name_or_id"), py::arg("start_line") = py::none(),
          py::arg("end_line") = py::none(), py::kw_only(), py::arg("max_chars") = py::none(),
          "The source text of a symbol or file, sliced from the file on disk.");
  cls.def("_read_raw_file", &read_raw_file, py::arg("name_or_path"), py::arg("start_line"), py::arg("end_line"),
          "A file the map does not cover, read directly inside the project tree; None when it cannot be.");

  // [data flow]

  // [backflow]
  {
    // One set object serves as the attribute of both the module and the class, so a change made
    // through one shows in the other.
    py::set noise;
    for (const std::string& word : ix::py_noise()) cp::add(noise, cp::str_of(word));
    m.attr("_PY_NOISE") = noise;
    cls.attr("_PY_NOISE") = noise;
    cls.attr("_NAME_RE") = cp::compile_pattern(std::string(ix::NAME_RE));
  }
  cls.def("_classify_expr", &classify_expr, py::arg("expr"),
          "The shape of an expression: literal, name, call, attribute, subscript or expr.");
  // Static because it works on the given sequence alone and needs no index.
  cls.def_static("_nearest_def", &nearest_def, py::arg("seq"), py::arg("line"),
                 "The reaching DefEntry of a use line (the last one before it, else the last), or None.");
  cls.def("_enclosing_container", &enclosing_container, py::arg("scope_id"),
          "The nearest non-function ancestor of a scope, the scope itself included, or None.");
  cls.def("_origins_of_name", &origins_of_name, py::arg("name"), py::arg("scope_id"), py::arg("line"),
          py::arg("depth"), py::arg("seen"), py::arg("via"), "Where a name's value at a line of a scope comes from.");
  cls.def("_origins_of_field", &origins_of_field, py::arg("container_id"), py::arg("field"), py::arg("depth"),
          py::arg("seen"), py::arg("via"), "Where a field of a class-like container gets its value.");
  cls.def("_origins_of_expr", &origins_of_expr, py::arg("expr"), py::arg("scope_id"), py::arg("line"),
          py::arg("depth"), py::arg("seen"), py::arg("via"), "Where an expression's value comes from.");
  cls.def("backflow", &backflow, py::arg("name_or_id"),
          "What feeds a function's parameters, and where those values come from.");

  // [forwardflow]
  cls.def("forwardflow", &forwardflow, py::arg("name_or_id"),
          "Where a function's return goes: the catching variable at each call site, then its sinks.");
  cls.def("_receiver_at", &receiver_at, py::arg("caller_id"), py::arg("callee_id"), py::arg("line"),
          "The caller's variable that catches the callee's return at a line, or None.");
  cls.def("_sinks_of_name", &sinks_of_name, py::arg("name"), py::arg("scope_id"), py::arg("line"), py::arg("depth"),
          py::arg("seen"), py::arg("via"), "Where the value a name holds goes from a line of its scope.");

  // [profile]
  cls.def("profile", &profile, py::arg("name_or_id"),
          "What a symbol is, does, affects and is fed by, in one capped card.");

  // [trace_path]
  cls.def("trace_path", &trace_path, py::arg("from_name_or_id"), py::arg("to_name_or_id"),
          "The shortest chain of proven calls between two symbols.");

  // [skim_source]
  cls.def("skim_source", &skim_source, py::arg("name_or_id"), py::arg("offset") = 0,
          "One page of a scope's body outline, with its direct members.");

  // [files, markup, search]
  cls.def("_all_repo_files", &all_repo_files, "Every project file under the root, root-relative (walked once).");
  cls.def("markup", &markup, "The project's anchor index, scanned once per index.");
  cls.def("markup_list_files", &markup_list_files, "The files that carry markup, with their counts.");
  cls.def("markup_find_anchor", &markup_find_anchor, py::arg("query"), "Anchors whose handle holds the query.");
  cls.def("markup_get_definition", &markup_get_definition, py::arg("name_or_id"),
          "One anchor's card: where it is declared, styled and grabbed.");
  cls.def("grep", &grep, py::arg("pattern"), py::arg("path") = py::none(), py::arg("context") = 0,
          py::arg("multiline") = false, "One regular expression over the project's analyzed and markup files.");
  cls.def("list_files", &list_files, py::arg("path") = "", "One directory level of the map, with subdirectory counts.");

}

}  // namespace colloquy::bind
