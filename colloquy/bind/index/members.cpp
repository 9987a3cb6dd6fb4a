// The members of a code index: the derived tables, each made on first
// access (the layer's, over the host's own records, and the outlines'
// texts), and every member bound as a property; and the class, defined part
// by part.
#include "colloquy/bind/index/code_index.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/py/dict.h"
#include "core/py/layout.h"
#include "core/py/plain_reads.h"
#include "core/py/strings.h"
#include "core/reclaim.h"
#include "core/workers.h"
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

// The derived tables that name node ids or files' paths (HostParts::id),
// and the two that name bindings' ids.
constexpr const char* kNamingNodes[] = {
    "imports_by_file", "module_defs", "file_lines", "file_language", "callers_of", "callees_of", "edge_sites",
    "candidates_by_caller", "candidate_callers_of", "bases_of", "subclasses_of", "referenced_by", "references_out",
    "children_of", "overridden_by", "dispatch_bases_of", "dispatch_hubs", "dispatch_callers_of",
    "dispatch_callees_of", "unlisted_calls", "bindings", "files_meta", "module_id_by_path", "mention_index",
    "skims_full"};
constexpr const char* kNamingBindings[] = {"bindings", "binding_names"};

template <std::size_t N>
bool all_made(const PyCodeIndex& self, const char* const (&names)[N]) {
  for (const char* name : names)
    if (self.members.find(name) == self.members.end()) return false;
  return true;
}

// The host's node ids by text, from the member `nodes` as it is when the
// first table naming them is made, then the refined map's file records'
// paths (a text that is both keeps the node id's str).
std::shared_ptr<const cp::HeldStrs> node_strs(PyCodeIndex& self) {
  if (self.node_strs) return self.node_strs;
  static const cp::Key files_key("files"), path_key("path");
  auto strs = std::make_shared<cp::HeldStrs>();
  const py::object& nodes = self.members.at("nodes");
  PyObject* files = PyDict_Check(self.members.at("enriched").ptr())
                        ? PyDict_GetItemWithError(self.members.at("enriched").ptr(), files_key.ptr())
                        : nullptr;
  if (files == nullptr) PyErr_Clear();
  const std::size_t n_files =
      files != nullptr && PyList_Check(files) ? static_cast<std::size_t>(PyList_GET_SIZE(files)) : 0;
  const std::size_t n_nodes = PyDict_Check(nodes.ptr()) ? static_cast<std::size_t>(PyDict_GET_SIZE(nodes.ptr())) : 0;
  strs->reserve(n_nodes + n_files);
  if (n_nodes != 0) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(nodes.ptr(), &pos, &k, &v)) strs->add(k);
  }
  for (std::size_t i = 0; i < n_files && static_cast<Py_ssize_t>(i) < PyList_GET_SIZE(files); ++i) {
    PyObject* file = PyList_GET_ITEM(files, static_cast<Py_ssize_t>(i));
    if (!PyDict_Check(file)) continue;
    if (PyObject* path = PyDict_GetItemWithError(file, path_key.ptr())) strs->add(path);
    else PyErr_Clear();
  }
  self.node_strs = strs;
  return strs;
}

// The texts the host holds that the mention map's keys may be, beyond the
// node ids and paths, into `strs`: the node records' labels, then the
// qualified names of the file records' outlines (their entries and their
// children's, at any depth). `read` gives a dict's item under a key (null
// where there is none or the value is no dict) and a list's items; a value
// of another shape than the map's is passed over.
template <class Read>
void add_mention_strs(PyObject* nodes, PyObject* enriched, cp::HeldStrs& strs, Read& read) {
  static const cp::Key label_key("label"), files_key("files"), structure_key("structure"),
      qualified_key("qualified_name"), children_key("children");
  if (PyDict_Check(nodes)) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(nodes, &pos, &k, &v))
      if (PyObject* label = read.item(v, label_key.ptr())) strs.add(label);
  }
  PyObject* files = read.item(enriched, files_key.ptr());
  std::vector<PyObject*> lists;  // the outline lists yet to walk
  read.each(files, [&](PyObject* file) {
    if (PyObject* outline = read.item(file, structure_key.ptr())) lists.push_back(outline);
  });
  while (!lists.empty()) {
    PyObject* list = lists.back();
    lists.pop_back();
    read.each(list, [&](PyObject* entry) {
      if (PyObject* qualified = read.item(entry, qualified_key.ptr())) strs.add(qualified);
      if (PyObject* children = read.item(entry, children_key.ptr())) lists.push_back(children);
    });
  }
}

// Plain reads (core/py/plain_reads.h): NotPlain for a value they cannot vouch for.
struct PlainRead {
  PyObject* item(PyObject* d, PyObject* key) {
    if (!PyDict_Check(d)) return nullptr;
    return cp::plain_item(d, key);
  }
  template <class F>
  void each(PyObject* list, F&& f) {
    if (list != nullptr && PyList_Check(list)) cp::plain_each(list, f);
  }
};

// The host's own reads, with its lock; the values walked are held while a
// look-up may run host code.
struct HostRead {
  std::vector<py::object> held;
  PyObject* item(PyObject* d, PyObject* key) {
    if (!PyDict_Check(d)) return nullptr;
    PyObject* v = PyDict_GetItemWithError(d, key);
    if (v == nullptr) PyErr_Clear();
    else held.push_back(py::reinterpret_borrow<py::object>(v));
    return v;
  }
  template <class F>
  void each(PyObject* list, F&& f) {
    if (list == nullptr || !PyList_Check(list)) return;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) f(PyList_GET_ITEM(list, i));
  }
};

// The core's mention table made, and the mention strs read beside it on a
// standing thread (plain reads: this thread holds the host's lock and runs
// no host code meanwhile, so nothing read changes), borrowed (the index's
// members hold them while the mention map is made); else read here after
// it, held, when some value is not plain.
std::unique_ptr<cp::HeldStrs> mention_table_and_strs(PyCodeIndex& self) {
  const auto borrowing = [] { return std::make_unique<cp::HeldStrs>(cp::HeldStrs::Borrowing{}); };
  std::unique_ptr<cp::HeldStrs> strs = borrowing();
  PyObject* nodes = self.members.at("nodes").ptr();
  PyObject* enriched = self.members.at("enriched").ptr();
  // Room for a label and a qualified name a node, made in this thread's heap.
  strs->reserve(PyDict_Check(nodes) ? 2 * static_cast<std::size_t>(PyDict_GET_SIZE(nodes)) : 0);
  bool plain = true;
  {
    core::Beside read(
        [&] {
          try {
            PlainRead r;
            add_mention_strs(nodes, enriched, *strs, r);
          } catch (const cp::NotPlain&) {
            plain = false;
          }
        },
        core::Pool::host_reads);
    self.core->mention_index();
    read.wait();
  }
  if (!plain) {
    strs = std::make_unique<cp::HeldStrs>();
    HostRead r;
    add_mention_strs(nodes, enriched, *strs, r);
  }
  return strs;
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
  const std::shared_ptr<const cp::HeldStrs> nodes = node_strs(self);
  py::object out = ix::values_table<cp::HostTree>(
      skims, [&](std::string_view id) { return nodes->get(id); }, [](std::string_view text) { return cp::str_of(text); });
  core::release_later_value(std::move(skims));
  core::release_later(std::move(self.outline_tables));
  return out;
}

// The derived tables' shared parts (record_tables.h's NewParts): a node id the
// host's own str, a binding's id one str for both tables naming it, a
// recurring name one str per table, a binding's entry a dict of the
// process's layout of its keys.
struct HostParts {
  PyCodeIndex& self;
  std::shared_ptr<const cp::HeldStrs> nodes;
  const cp::HeldStrs* mentions = nullptr;  // mention_strs' (for the mention map alone)
  py::object keys[3] = {key("scope"), key("name"), key("seq")};
  const cp::DictLayout* layout = nullptr;

  static py::object key(const char* text) {
    if (PyObject* held = cp::layout_key(text)) return py::reinterpret_borrow<py::object>(held);
    return cp::str_of(text);
  }
  py::object id(std::string_view text) { return nodes->get(text); }
  py::object mention(std::string_view text) {
    if (PyObject* held = nodes->find(text)) return py::reinterpret_borrow<py::object>(held);
    if (mentions != nullptr)
      if (PyObject* held = mentions->find(text)) return py::reinterpret_borrow<py::object>(held);
    return cp::str_of(text);
  }
  py::object binding(const ix::CodeIndex& index, std::uint32_t at) {
    std::vector<PyObject*>& strs = self.binding_strs;
    if (strs.size() != index.bindings.size()) strs.assign(index.bindings.size(), nullptr);
    PyObject*& str = strs[at];
    if (str == nullptr) str = cp::str_of(ix::binding_id(index.bindings.entry(at).key)).release().ptr();
    return py::reinterpret_borrow<py::object>(str);
  }
  py::object name(std::string_view text) { return cp::shared_str(text); }
  // A bound name as the defs map holds it: a scope's bindings come in the
  // order of its map's keys (those naming nodes left out), so a walk of the
  // map finds each at or after the one before; a name the walk misses is
  // looked up, and so is every later one of that map.
  PyObject* walked = nullptr;  // the map met last (a scope's defs value, which the defs table holds)
  bool walking = false;        // whether it is an exact dict not yet missed in
  Py_ssize_t walk_at = 0;
  std::pair<py::object, py::object> bound(const py::object& names, std::string_view text) {
    std::pair<py::object, py::object> found = bound_in(names, text);
    self.bound_names.push_back(py::object(found.first).release().ptr());
    return found;
  }
  std::pair<py::object, py::object> bound_in(const py::object& names, std::string_view text) {
    if (names.ptr() != walked) walked = names.ptr(), walking = PyDict_CheckExact(walked), walk_at = 0;
    PyObject *k, *v;
    while (walking && PyDict_Next(walked, &walk_at, &k, &v))
      if (PyUnicode_CheckExact(k) && text_is(k, text))
        return {py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v)};
    walking = false;
    py::object key = name(text);
    py::object seq = Tree::item_of(names, key);
    return {std::move(key), std::move(seq)};
  }
  // A lower-cased name as its first binding's name when that is spelled so.
  py::object lowered(const ix::CodeIndex&, std::string_view text, std::uint32_t first) {
    if (first < self.bound_names.size()) {
      PyObject* s = self.bound_names[first];
      if (PyUnicode_CheckExact(s) && text_is(s, text)) return py::reinterpret_borrow<py::object>(s);
    }
    return cp::str_of(text);
  }
  static bool text_is(PyObject* s, std::string_view text) {
    if (PyUnicode_IS_COMPACT_ASCII(s))
      return static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)) == text.size() &&
             std::memcmp(PyUnicode_1BYTE_DATA(s), text.data(), text.size()) == 0;
    return cp::utf8(s) == text;
  }
  // An unresolved call's row, its supposed name and line the objects its
  // entry in the refined map's external calls holds where they are the
  // row's values: a scope's entries are walked in order, each unresolved one
  // taken as the next row's (the core found them so); a value that differs
  // is made as before.
  const std::string* call_scope = nullptr;  // the scope walked
  PyObject* call_entries = nullptr;         // its entries (a list the map holds), or null
  Py_ssize_t call_at = 0;
  py::object unlisted(const ix::UnlistedCall& call) {
    static const cp::Key supposed_key("supposed"), line_key("line");
    core::Json row = ix::unlisted_row(call);
    PyObject* entry = next_unresolved(*call.scope);
    PyObject* supposed = entry == nullptr ? nullptr : item(entry, supposed_key.ptr());
    PyObject* line = entry == nullptr ? nullptr : item(entry, line_key.ptr());
    core::Json& row_supposed = row["supposed"];
    core::Json& row_line = row["line"];
    if (supposed != nullptr && !(PyUnicode_CheckExact(supposed) && row_supposed.is_string() &&
                                 text_is(supposed, row_supposed.get_ref<const std::string&>())))
      supposed = nullptr;
    if (line != nullptr && !same_int(line, row_line)) line = nullptr;
    if (supposed != nullptr) row_supposed = nullptr;  // set below, no str made for it
    if (line != nullptr) row_line = nullptr;
    py::object out = Tree::json(row);
    // The keys are there: each value goes in its place.
    if (supposed != nullptr && PyDict_SetItem(out.ptr(), supposed_key.ptr(), supposed) != 0)
      throw py::error_already_set();
    if (line != nullptr && PyDict_SetItem(out.ptr(), line_key.ptr(), line) != 0) throw py::error_already_set();
    return out;
  }
  PyObject* next_unresolved(const std::string& scope) {
    static const cp::Key calls_key("external_calls"), kind_key("kind");
    if (&scope != call_scope) {
      call_scope = &scope, call_entries = nullptr, call_at = 0;
      PyObject* calls = item(self.members.at("enriched").ptr(), calls_key.ptr());
      PyObject* entries = calls == nullptr ? nullptr : item(calls, id(scope).ptr());
      if (entries != nullptr && PyList_CheckExact(entries)) call_entries = entries;
    }
    while (call_entries != nullptr && call_at < PyList_GET_SIZE(call_entries)) {
      PyObject* entry = PyList_GET_ITEM(call_entries, call_at++);
      if (unresolved_kind(item(entry, kind_key.ptr()))) return entry;
    }
    return nullptr;
  }
  // The map's kinds are a few strs, each met many times: the last two told are known by address.
  PyObject* kind_seen[2] = {nullptr, nullptr};
  bool kind_told[2] = {false, false};
  bool unresolved_kind(PyObject* kind) {
    if (kind == nullptr) return false;
    for (int i = 0; i < 2; ++i)
      if (kind == kind_seen[i]) return kind_told[i];
    const bool told =
        PyUnicode_CheckExact(kind) && (text_is(kind, "unknown") || text_is(kind, "unresolved"));
    kind_seen[1] = kind_seen[0], kind_told[1] = kind_told[0];
    kind_seen[0] = kind, kind_told[0] = told;
    return told;
  }
  // An exact dict's item (borrowed; the dict holds it while no host code runs), or null.
  static PyObject* item(PyObject* d, PyObject* key) {
    if (!PyDict_CheckExact(d)) return nullptr;
    PyObject* v = PyDict_GetItemWithError(d, key);
    if (v == nullptr) PyErr_Clear();
    return v;
  }
  // Whether an exact int is the row's integer.
  static bool same_int(PyObject* o, const core::Json& value) {
    if (!PyLong_CheckExact(o) || !value.is_number_integer()) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    return value.is_number_unsigned() ? v >= 0 && static_cast<unsigned long long>(v) == value.get<std::uint64_t>()
                                      : v == value.get<std::int64_t>();
  }
  py::object binding_entry(const py::object& scope, const py::object& name, const py::object& seq) {
    if (layout == nullptr) {
      PyObject* const held[3] = {keys[0].ptr(), keys[1].ptr(), keys[2].ptr()};
      layout = cp::process_layout(held, true);
      if (layout == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return ix::NewParts<Tree>().binding_entry(scope, name, seq);
      }
    }
    PyObject* const values[3] = {scope.ptr(), name.ptr(), seq.ptr()};
    return py::reinterpret_steal<py::object>(layout->make(values));
  }
};

void drop_bound_names(PyCodeIndex& self) {
  for (PyObject* o : self.bound_names) Py_DECREF(o);
  self.bound_names = {};
}

// The shared strs no table yet to be made names are let go.
void drop_made_parts(PyCodeIndex& self) {
  if (self.node_strs && all_made(self, kNamingNodes)) self.node_strs.reset();
  if (all_made(self, kNamingBindings)) {
    for (PyObject* o : self.binding_strs) Py_XDECREF(o);
    self.binding_strs = {};
    drop_bound_names(self);
  }
}

}  // namespace

py::object member(PyCodeIndex& self, const std::string& name) {
  auto it = self.members.find(name);
  if (it != self.members.end()) return it->second;
  cp::GcPause pause;
  const std::shared_ptr<const cp::HeldStrs> nodes = node_strs(self);
  cp::SharedKeys keys(*nodes);  // the rows' keys: one str each, a node id the host's
  py::object value;
  if (name == "skims_full") {
    value = outline_texts(self);
  } else {
    HostParts parts{self, nodes};
    if (name == "bindings") drop_bound_names(self);  // a failed making's, if any
    std::unique_ptr<cp::HeldStrs> mentions;
    if (name == "mention_index") {
      mentions = mention_table_and_strs(self);
      parts.mentions = mentions.get();
    }
    value = ix::derived_table<cp::HostTree>(
        *self.core, name, [&](std::string_view n) { return records_of(self, n); }, parts);
  }
  self.members[name] = value;
  core::release_later(ix::take_made_sources(*self.core, name));
  if (name == "mention_index") {
    self.mentions_made = value;
    core::release_later(self.core->let_go_mention_index());
  }
  drop_made_parts(self);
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
