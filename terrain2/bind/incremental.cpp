// Binding of the incremental state and the incremental apply.
//
// The state is the caller's dict and stays in the host's form between steps
// (sets, tuples, tuple-keyed maps), so that it can be persisted and restored.
// The step runs in the core (terrain2/assemble/step.h) without the GIL; this
// file implements its StepState over the caller's dict and records. A step
// reads from the state only what it needs: the metas' languages and token
// sets through lookups, the per-file ancestry and typed-local shares of
// every file, the fragments and post records of every file at reassembly,
// which stay host values in the returned map. Beside the state's native twin
// it keeps the rows a step made of each file (KeptMap), so that the next
// step makes rows only for files whose entries changed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/depth.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/py/fingerprint.h"
#include "core/py/gc.h"
#include "core/py/bridge.h"
#include "terrain2/assemble/coupling.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/incremental.h"
#include "terrain2/assemble/step.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/scope_tables.h"
#include "terrain2/assemble/third_party.h"
#include "core/py/args.h"
#include "core/py/dict.h"
#include "core/py/strings.h"
#include "terrain2/bind/coupling.h"
#include "terrain2/bind/imports.h"
#include "terrain2/bind/values.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;

namespace terrain2::bind {

namespace {

using core::Json;
using incremental::StrSet;
using namespace bind_values;
using core::py::append;
using core::py::discard;
using core::py::get_item;
using core::py::lookup;
using core::py::PyStrings;
using core::py::record_keys;
using core::py::set_item;

constexpr const char* kStateKeys[] = {"meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag"};

// Keys the whole-set tables read of every record (`_scope_defs` is cut to
// its module scope).
constexpr std::initializer_list<const char*> kTableKeys = {"path", "language", "imports", "_static_fns",
                                                          "_impl_types"};
// What those tables read of a structure item.
constexpr std::initializer_list<const char*> kItemKeys = {"qualified_name", "type", "name"};
constexpr std::initializer_list<const char*> kInstanceKeys = {"path", "language", "_scope_defs", "_recv_scopes"};

using core::py::name_arg;

// A stored list of texts (a tuple, list or set of str; a str is not one).
std::vector<std::string> texts_of(py::handle seq, const char* what) {
  if (PyUnicode_Check(seq.ptr()) || PyBytes_Check(seq.ptr()))
    throw core::TypeError(std::string("a list of ") + what + " must not be a " + Py_TYPE(seq.ptr())->tp_name);
  return core::py::name_items(seq, what);
}

// ---- malformed states ----

std::string in_state(const char* section) { return std::string("incremental state '") + section + "': "; }

// What a read of a malformed entry raised, as the error of its section: a
// missing field, a short tuple or a bad value is a ValueError, a value of
// the wrong type a TypeError. Other errors pass unchanged.
[[noreturn]] void malformed(const char* section, py::error_already_set& e) {
  const bool value = e.matches(PyExc_KeyError) || e.matches(PyExc_IndexError) || e.matches(PyExc_ValueError);
  const bool type = e.matches(PyExc_TypeError) || e.matches(PyExc_AttributeError) || e.matches(PyExc_SystemError);
  if (!value && !type) throw;
  std::string what = py::str(e.value());
  if (e.matches(PyExc_KeyError)) what = "missing key " + what;
  if (value) throw core::ValueError(in_state(section) + what);
  throw core::TypeError(in_state(section) + what);
}

// Runs reads of one section of the state, so that whatever a malformed
// entry raises names the section. Reads are never nested.
template <class F>
decltype(auto) in_section(const char* section, F&& read) {
  try {
    return read();
  } catch (py::error_already_set& e) {
    malformed(section, e);
  } catch (const core::KeyError& e) {
    throw core::ValueError(in_state(section) + "missing key " + e.what());
  } catch (const core::IndexError& e) {
    throw core::ValueError(in_state(section) + e.what());
  } catch (const core::ValueError& e) {
    throw core::ValueError(in_state(section) + e.what());
  } catch (const core::TypeError& e) {
    throw core::TypeError(in_state(section) + e.what());
  }
}

// One of the six sections of the state, which must be a dict.
py::object state_section(py::handle state, const char* section) {
  py::object v = get_item(state, section);
  if (!PyDict_Check(v.ptr()))
    throw core::TypeError(in_state(section) + "must be a dict, not " + Py_TYPE(v.ptr())->tp_name);
  return v;
}

// The cache keys of a set argument, in code-point order (a host set's
// iteration order changes from run to run).
struct KeySet {
  std::vector<std::pair<std::string, py::object>> items;
  StrSet set;
};

KeySet key_set(py::handle keys, const char* what) {
  if (keys.is_none()) throw core::TypeError(std::string(what) + " must be a set of cache keys, not None");
  KeySet out;
  for (py::handle k : keys) {
    std::string t = name_arg(k, "a cache key");
    if (out.set.insert(t)) out.items.emplace_back(std::move(t), py::reinterpret_borrow<py::object>(k));
  }
  std::sort(out.items.begin(), out.items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Two values equal as sequences, element by element (a tuple equals a list
// with the same elements: a restored state may hold either).
bool seq_equal(py::handle a, py::handle b) {
  const bool sa = PyTuple_Check(a.ptr()) || PyList_Check(a.ptr());
  const bool sb = PyTuple_Check(b.ptr()) || PyList_Check(b.ptr());
  if (sa && sb) {
    const Py_ssize_t n = PySequence_Size(a.ptr());
    if (n != PySequence_Size(b.ptr())) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
      py::object x = py::reinterpret_steal<py::object>(PySequence_GetItem(a.ptr(), i));
      py::object y = py::reinterpret_steal<py::object>(PySequence_GetItem(b.ptr(), i));
      if (!x || !y) throw py::error_already_set();
      if (!seq_equal(x, y)) return false;
    }
    return true;
  }
  if (sa != sb) return false;
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool truthy(py::handle v) {
  const int r = PyObject_IsTrue(v.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The import signature: per import, the tuple of its resolved paths.
py::tuple import_signature(py::handle record) {
  py::object imports = lookup(record, py::str("imports"));
  py::list sig;
  if (imports) {
    for (py::handle imp : imports) {
      py::object resolved = lookup(imp, py::str("resolved"));
      if (resolved && truthy(resolved))
        sig.append(py::tuple(resolved));
      else
        sig.append(py::tuple());
    }
  }
  return py::tuple(sig);
}

// Structure items with only the keys the whole-set tables read; the rest
// of an item (docs, signatures, lines) is never converted.
Json slim_items(PyObject* items) {
  if (!PyList_Check(items)) return core::py::from_python(items);
  core::DepthGuard guard;
  Json out = Json::array();
  const Py_ssize_t n = PyList_GET_SIZE(items);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(items, i);
    if (!PyDict_Check(item)) {
      out.push_back(core::py::from_python(item));
      continue;
    }
    Json slim = record_keys(item, kItemKeys);
    if (PyObject* children = PyDict_GetItemString(item, "children")) slim["children"] = slim_items(children);
    out.push_back(std::move(slim));
  }
  return out;
}

// The whole-set view of one record: the keys the symbol tables, import
// evidence, owner tables and ancestry links read, plus its module-scope
// bindings.
Json table_view_of(py::handle r) {
  if (!PyDict_Check(r.ptr())) return core::py::from_python(r);
  Json rec = record_keys(r, kTableKeys);
  if (PyObject* structure = PyDict_GetItemString(r.ptr(), "structure")) rec["structure"] = slim_items(structure);
  PyObject* defs = PyDict_GetItemString(r.ptr(), "_scope_defs");
  if (!defs) return rec;
  if (!PyDict_Check(defs)) {
    rec["_scope_defs"] = core::py::from_python(defs);
    return rec;
  }
  Json cut = Json::object();
  if (PyObject* mod = PyDict_GetItemString(defs, "<module>")) cut["<module>"] = core::py::from_python(mod);
  rec["_scope_defs"] = std::move(cut);
  return rec;
}

incremental::StoredMeta stored_meta_of(py::handle meta) {
  incremental::StoredMeta m;
  m.def_names = texts_of(get_item(meta, "def_names"), "def names");
  m.member_names = texts_of(get_item(meta, "member_names"), "member names");
  m.language = name_arg(get_item(meta, "language"), "a meta's 'language'");
  return m;
}

// The state's metas, read lookup by lookup.
class PyMetaStore final : public incremental::MetaStore {
 public:
  PyMetaStore(py::handle meta, const std::unordered_map<std::string, py::object>& key_objects)
      : meta_(meta), keys_(key_objects) {}

  bool has(std::string_view key) const override {
    const int r = PyDict_Check(meta_.ptr()) ? PyDict_Contains(meta_.ptr(), key_obj(key).ptr())
                                            : PySequence_Contains(meta_.ptr(), key_obj(key).ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
  }
  std::string language(std::string_view key) const override {
    py::object entry = get_item(meta_, key_obj(key));
    return in_section("meta", [&] { return name_arg(get_item(entry, "language"), "a meta's 'language'"); });
  }
  bool references_any(std::string_view key, const std::vector<std::string>& names) const override {
    py::object entry = get_item(meta_, key_obj(key));
    return in_section("meta", [&] { return referenced_any(entry, names); });
  }

 private:
  bool referenced_any(py::handle entry, const std::vector<std::string>& names) const {
    py::object referenced = get_item(entry, "referenced");
    const Py_ssize_t n = PyObject_Length(referenced.ptr());
    if (n < 0) throw py::error_already_set();
    if (static_cast<std::size_t>(n) < names.size()) {
      if (names_.size() != names.size()) names_ = std::unordered_set<std::string>(names.begin(), names.end());
      for (py::handle t : referenced)
        if (PyUnicode_Check(t.ptr()) && names_.count(core::py::utf8(t))) return true;
      return false;
    }
    for (const auto& name : names) {
      const int r = PySequence_Contains(referenced.ptr(), strings_(name).ptr());
      if (r < 0) throw py::error_already_set();
      if (r == 1) return true;
    }
    return false;
  }

  py::object key_obj(std::string_view key) const {
    auto it = keys_.find(std::string(key));
    if (it != keys_.end()) return it->second;
    return strings_(key);
  }
  py::handle meta_;
  const std::unordered_map<std::string, py::object>& keys_;
  mutable PyStrings strings_;
  // The delta's names, for files with fewer tokens than the delta has names;
  // the delta only grows, so a size change means new names.
  mutable std::unordered_set<std::string> names_;
};

// ---- state shares in and out ----

py::tuple raw_share_out(const IdSet& ids, const RawExtends& raw, PyStrings& s) {
  py::set id_set;
  for (const auto& id : ids)
    if (PySet_Add(id_set.ptr(), s(id).ptr()) != 0) throw py::error_already_set();
  py::dict by_class;
  for (const auto& e : raw) {
    py::list texts;
    for (const auto& t : e.value.texts) texts.append(s(t));
    set_item(by_class, s(e.key), py::make_tuple(s(e.value.path), texts));
  }
  return py::make_tuple(id_set, by_class);
}

// One stored ancestry share: the file's class ids and its raw bases.
incremental::AncestryShare raw_share_in(py::handle share) {
  py::object ids = get_item(share, py::int_(0));
  py::object by_class = get_item(share, py::int_(1));
  incremental::AncestryShare out;
  for (py::handle id : ids) out.class_ids.push_back(name_arg(id, "a class id"));
  py::object items = by_class.attr("items")();
  for (py::handle kv : items) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
    py::object entry = pair[1];
    RawBases b;
    b.path = name_arg(get_item(entry, py::int_(0)), "a class's file path");
    b.texts = texts_of(get_item(entry, py::int_(1)), "base texts");
    out.raw.set(name_arg(pair[0], "a class id"), std::move(b));
  }
  return out;
}

InstanceTypes instance_share_in(py::handle share) {
  InstanceTypes out;
  for (py::handle kv : share.attr("items")()) {
    py::tuple scope = py::reinterpret_borrow<py::tuple>(kv);
    VarIntervals vars;
    for (py::handle vv : scope[1].attr("items")()) {
      py::tuple var = py::reinterpret_borrow<py::tuple>(vv);
      std::vector<InstanceInterval> list;
      for (py::handle iv : var[1]) {
        InstanceInterval i;
        i.type = name_arg(get_item(iv, "type"), "an interval's 'type'");
        i.start_line = core::py::int_arg(get_item(iv, "start_line"), "an interval's 'start_line'");
        py::object end = get_item(iv, "end_line");
        if (!end.is_none()) i.end_line = core::py::int_arg(end, "an interval's 'end_line'");
        list.push_back(std::move(i));
      }
      vars.set(name_arg(var[0], "a variable name"), std::move(list));
    }
    out.set(name_arg(scope[0], "a scope id"), std::move(vars));
  }
  return out;
}

ClassBases prev_bases_in(py::handle state) {
  ClassBases out;
  py::object prev = lookup(state, py::str("class_bases_prev"));
  if (!prev) return out;
  for (py::handle kv : prev.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
    out.set(name_arg(pair[0], "a class id"), texts_of(pair[1], "base ids"));
  }
  return out;
}

// ---- reassembly ----

// The reassembly reads and builds host values with the C API directly: it
// touches every entry of every fragment at each step.

[[noreturn]] void not_a(const char* what, const char* expected, PyObject* v) {
  throw core::TypeError(std::string(what) + " must be " + expected + ", not " + Py_TYPE(v)->tp_name);
}

py::object steal(PyObject* o) {
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

py::list new_list(std::size_t n) {
  PyObject* l = PyList_New(static_cast<Py_ssize_t>(n));
  if (!l) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(l);
}

// d[k] = v for a dict (k and v borrowed).
void put(PyObject* d, PyObject* k, PyObject* v) {
  if (PyDict_SetItem(d, k, v) != 0) throw py::error_already_set();
}

// The items of a list or tuple, else of any iterable, as borrowed pointers
// kept alive by `hold`.
const std::vector<PyObject*>& items_of(PyObject* seq, py::object& hold, std::vector<PyObject*>& out) {
  out.clear();
  hold = steal(PySequence_Fast(seq, "must be iterable"));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(hold.ptr());
  PyObject** items = PySequence_Fast_ITEMS(hold.ptr());
  out.assign(items, items + n);
  return out;
}

// A new list of a fragment's entries (a list, a tuple or any iterable).
PyObject* list_copy(PyObject* entries) {
  PyObject* out = PyList_CheckExact(entries) ? PyList_GetSlice(entries, 0, PyList_GET_SIZE(entries))
                                             : PySequence_List(entries);
  if (!out) throw py::error_already_set();
  return out;
}

// Appends a fragment's entries to the merged defs table: scope by scope,
// name by name, in new maps and lists.
void merge_defs(PyObject* table, PyObject* fragment) {
  if (!PyDict_Check(fragment)) not_a("a defs fragment", "a dict", fragment);
  Py_ssize_t pos = 0;
  PyObject *scope, *names;
  while (PyDict_Next(fragment, &pos, &scope, &names)) {
    if (!PyDict_Check(names)) not_a("a defs scope", "a dict", names);
    PyObject* merged = PyDict_GetItemWithError(table, scope);
    if (!merged && PyErr_Occurred()) throw py::error_already_set();
    Py_ssize_t npos = 0;
    PyObject *name, *list;
    if (!merged) {
      // A scope met first: a copy of the fragment's map, each list copied.
      py::object made = steal(PyDict_Copy(names));
      while (PyDict_Next(names, &npos, &name, &list)) {
        py::object copy = steal(list_copy(list));
        put(made.ptr(), name, copy.ptr());
      }
      put(table, scope, made.ptr());
      continue;
    }
    while (PyDict_Next(names, &npos, &name, &list)) {
      PyObject* into = PyDict_GetItemWithError(merged, name);
      if (!into) {
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object copy = steal(list_copy(list));
        put(merged, name, copy.ptr());
        continue;
      }
      py::object items = steal(PySequence_Fast(list, "must be iterable"));
      const Py_ssize_t n = PyList_GET_SIZE(into);
      if (PyList_SetSlice(into, n, n, items.ptr()) != 0) throw py::error_already_set();
    }
  }
}

void merge_replacing(PyObject* table, PyObject* fragment, const char* what) {
  if (!PyDict_Check(fragment)) not_a(what, "a dict", fragment);
  if (PyDict_Merge(table, fragment, 1) != 0) throw py::error_already_set();
}

// A key of a merged fragment table: a tuple of `n` str.
void check_key(PyObject* key, Py_ssize_t n, const char* what) {
  if (!PyTuple_Check(key)) not_a(what, "a tuple", key);
  if (PyTuple_GET_SIZE(key) != n)
    throw core::ValueError(std::string(what) + " must have " + std::to_string(n) + " items, not " +
                           std::to_string(PyTuple_GET_SIZE(key)));
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!PyUnicode_Check(PyTuple_GET_ITEM(key, i))) not_a(what, "a tuple of str", PyTuple_GET_ITEM(key, i));
}

struct RecordKeys {
  py::str caller{"caller"}, callee{"callee"}, sites{"sites"}, scope{"scope"}, symbol{"symbol"}, kind{"kind"};
};

// One EdgeRecord of an edge table's entry; its sites are the entry's list.
py::object edge_row(PyObject* key, PyObject* sites, const RecordKeys& k) {
  check_key(key, 2, "an edge key (caller, callee)");
  if (!PyList_Check(sites)) not_a("an edge's sites", "a list", sites);
  py::object e = steal(PyDict_New());
  put(e.ptr(), k.caller.ptr(), PyTuple_GET_ITEM(key, 0));
  put(e.ptr(), k.callee.ptr(), PyTuple_GET_ITEM(key, 1));
  put(e.ptr(), k.sites.ptr(), sites);
  return e;
}

// The edge records of a merged edge table, in its order.
py::list edge_list(PyObject* edges_d, const RecordKeys& k) {
  py::list edges = new_list(static_cast<std::size_t>(PyDict_Size(edges_d)));
  Py_ssize_t pos = 0, i = 0;
  PyObject *key, *sites;
  while (PyDict_Next(edges_d, &pos, &key, &sites))
    PyList_SET_ITEM(edges.ptr(), i++, edge_row(key, sites, k).release().ptr());
  return edges;
}

// The distinct lines of a reference entry, ascending, as a new list (an
// exact int is kept, any other int becomes a plain one).
py::object reference_sites(PyObject* lines) {
  py::object hold;
  std::vector<PyObject*> items;
  std::vector<std::pair<std::int64_t, PyObject*>> sorted;
  for (PyObject* l : items_of(lines, hold, items)) {
    if (!PyLong_Check(l)) not_a("a reference line", "int", l);
    const long long v = PyLong_AsLongLong(l);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    sorted.emplace_back(v, l);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sorted.erase(std::unique(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               sorted.end());
  py::object sites = steal(PyList_New(static_cast<Py_ssize_t>(sorted.size())));
  for (std::size_t j = 0; j < sorted.size(); ++j) {
    PyObject* l = PyLong_CheckExact(sorted[j].second) ? (Py_INCREF(sorted[j].second), sorted[j].second)
                                                      : PyLong_FromLongLong(sorted[j].first);
    if (!l) throw py::error_already_set();
    PyList_SET_ITEM(sites.ptr(), static_cast<Py_ssize_t>(j), l);
  }
  return sites;
}

// One ReferenceRecord of a references table's entry (its key checked).
py::object reference_row(PyObject* key, PyObject* sites, const RecordKeys& k) {
  py::object rec = steal(PyDict_New());
  put(rec.ptr(), k.scope.ptr(), PyTuple_GET_ITEM(key, 0));
  put(rec.ptr(), k.symbol.ptr(), PyTuple_GET_ITEM(key, 1));
  put(rec.ptr(), k.kind.ptr(), PyTuple_GET_ITEM(key, 2));
  put(rec.ptr(), k.sites.ptr(), sites);
  return rec;
}

// One ReferenceRecord per key, ordered by (scope, symbol, kind); the sites
// are the distinct lines, ascending.
py::list reference_list(PyObject* refs, const RecordKeys& k) {
  struct Row {
    std::string_view scope, symbol, kind;
    PyObject *key, *lines;
  };
  std::deque<std::string> owned;
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(PyDict_Size(refs)));
  Py_ssize_t pos = 0;
  PyObject *key, *lines;
  while (PyDict_Next(refs, &pos, &key, &lines)) {
    check_key(key, 3, "a reference key (scope, symbol, kind)");
    rows.push_back({core::py::utf8_view(PyTuple_GET_ITEM(key, 0), owned),
                    core::py::utf8_view(PyTuple_GET_ITEM(key, 1), owned),
                    core::py::utf8_view(PyTuple_GET_ITEM(key, 2), owned), key, lines});
  }
  // UTF-8 byte order is code-point order.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.scope, a.symbol, a.kind) < std::tie(b.scope, b.symbol, b.kind);
  });
  py::list out = new_list(rows.size());
  Py_ssize_t i = 0;
  for (const Row& r : rows) {
    py::object sites = reference_sites(r.lines);
    PyList_SET_ITEM(out.ptr(), i++, reference_row(r.key, sites.ptr(), k).release().ptr());
  }
  return out;
}

// What the external library surface reads of the post records and the
// merged external-call table, as views into them.
incremental::StepState::ThirdPartyInputs third_party_inputs_of(const py::list& files, const py::dict& external) {
  incremental::StepState::ThirdPartyInputs out;
  auto& owned = out.owned;
  py::object hold;
  std::vector<PyObject*> items;
  const py::str k_imports("imports"), k_resolved("resolved"), k_intent("local_intent"), k_source("source"),
      k_path("path"), k_kind("kind"), k_name("name");
  const auto field = [](PyObject* d, const py::str& key) {
    PyObject* v = PyDict_GetItemWithError(d, key.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return v;
  };
  const auto text = [&](PyObject* v, const char* what) {
    if (!PyUnicode_Check(v)) not_a(what, "str", v);
    return core::py::utf8_view(v, owned);
  };
  const auto need_text = [&](PyObject* d, const py::str& key, const char* what) {
    PyObject* v = field(d, key);
    if (!v) throw core::KeyError(std::string("'") + what + "'");
    return text(v, what);
  };
  in_section("post", [&] {
    for (py::handle f : files) {
      PyObject* imports = field(f.ptr(), k_imports);
      if (!imports || imports == Py_None) continue;
      if (!PyList_Check(imports) && !PyTuple_Check(imports)) not_a("imports", "a list", imports);
      for (PyObject* imp : items_of(imports, hold, items)) {
        if (!PyDict_Check(imp)) not_a("a record", "a dict", imp);
        PyObject* resolved = field(imp, k_resolved);
        if (resolved && truthy(resolved)) continue;
        PyObject* intent = field(imp, k_intent);
        assemble::SurfaceInputs::Import u;
        u.local_intent = intent && truthy(intent);
        u.source = need_text(imp, k_source, "source");
        if (u.local_intent) u.path = need_text(f.ptr(), k_path, "path");
        out.in.unresolved.push_back(u);
      }
    }
  });
  in_section("frag", [&] {
    Py_ssize_t pos = 0;
    PyObject *scope, *entries;
    while (PyDict_Next(external.ptr(), &pos, &scope, &entries)) {
      if (!PyUnicode_Check(scope)) not_a("a scope id", "str", scope);
      for (PyObject* e : items_of(entries, hold, items)) {
        if (!PyDict_Check(e)) not_a("a record", "a dict", e);
        PyObject* name = field(e, k_name);
        if (!name) continue;
        assemble::SurfaceInputs::Call c;
        if (PyObject* kind = field(e, k_kind); kind && PyUnicode_Check(kind)) c.kind = core::py::utf8_view(kind, owned);
        if (!assemble::surface_skips_kind(c.kind)) c.name = text(name, "name");
        out.in.calls.push_back(c);
      }
    }
  });
  return out;
}

// ---- the kept map pieces ----

// The host objects a step made of each file's fragment and post record (the
// edge and reference rows, the merged defs scopes, what the library surface
// reads), kept for the next step of the same state together with the merged
// tables that a step's outer maps are copied from: a step whose files kept
// their entries makes new outer lists and maps over the same rows, and makes
// rows again only for files whose entries changed.
//
// A file's pieces serve while its fragment entry and post record are the
// objects they were made from and nothing on the way changed: every dict
// from the fragment to the values the map takes (the fragment, its tables,
// their defs scopes), every row and scope the map hands out, the external
// lists and entries and the imports that the surface reads keep their
// versions and items. Lists of a fragment that the map copies instead of
// handing out (a name's defs, a reference's lines) are read when the pieces
// are made and not watched after: editing those in place inside the state
// is the twin's limit, as for a pristine record edited in place.

// Thrown where a file's entries are not in the plain form the kept pieces
// serve (a derived type, an unusual value); the step then merges as before.
struct NotKept {};

// Objects seen at one state, to tell whether any changed since: dicts by
// their version, lists by their items. Checked in the order they were seen,
// so that an object is only read while the one holding it is unchanged.
class Watch {
 public:
  void dict(PyObject* d) {
    const auto v = core::py::dict_version(d);
    if (!v) throw NotKept();
    marks_.push_back({d, *v, 0, false});
  }
  // A list's items (a tuple cannot change).
  void list(PyObject* l) {
    if (PyTuple_CheckExact(l)) return;
    if (!PyList_CheckExact(l)) throw NotKept();
    const Py_ssize_t n = PyList_GET_SIZE(l);
    marks_.push_back({l, static_cast<std::uint64_t>(n), items_.size(), true});
    if (n > 0) items_.insert(items_.end(), items_of(l), items_of(l) + n);
  }
  bool same() const {
    for (const Mark& m : marks_) {
      if (m.list) {
        const auto n = static_cast<std::size_t>(PyList_GET_SIZE(m.obj));
        if (n != m.seen) return false;
        if (n > 0 && !std::equal(items_of(m.obj), items_of(m.obj) + n, items_.begin() + m.from)) return false;
      } else if (core::py::dict_version(m.obj) != m.seen) {
        return false;
      }
    }
    return true;
  }

 private:
  static PyObject** items_of(PyObject* l) { return reinterpret_cast<PyListObject*>(l)->ob_item; }
  struct Mark {
    PyObject* obj;
    std::uint64_t seen;  // a dict's version, a list's length
    std::size_t from;    // a list's first item in items_
    bool list;
  };
  std::vector<Mark> marks_;
  std::vector<PyObject*> items_;
};

// The five tables of a fragment, in the order of the map's sections.
enum Table : std::size_t { kEdges, kRefs, kExternal, kDefs, kFlow, kTables };

struct SurfaceImport {
  std::string source, path;
  bool local_intent = false;
  bool operator==(const SurfaceImport&) const = default;
};
struct SurfaceCall {
  std::optional<std::string> kind;
  std::string name;
  bool operator==(const SurfaceCall&) const = default;
};

// One file's pieces.
struct KeptFile {
  py::object frag, post;
  Watch watch;
  // Per table, in the fragment's order: the key and what the merged table
  // holds under it (an edge row, a reference row, an external list, a defs
  // scope made for the map, a flow list).
  std::array<std::vector<std::pair<py::object, py::object>>, kTables> entries;
  // Each reference row's sort key: views into its key's texts (or `owned`).
  std::vector<std::array<std::string_view, 3>> ref_order;
  std::deque<std::string> owned;
  std::vector<SurfaceImport> unresolved;
  std::vector<SurfaceCall> calls;
};

struct KeptNames {
  std::array<py::str, kTables> tables{py::str("edges"), py::str("refs"), py::str("external"), py::str("defs"),
                                      py::str("flow")};
  py::str imports{"imports"}, resolved{"resolved"}, intent{"local_intent"}, source{"source"}, path{"path"},
      kind{"kind"}, name{"name"};
  RecordKeys rows;
};

PyObject* field_of(PyObject* d, const py::str& key) {
  PyObject* v = PyDict_GetItemWithError(d, key.ptr());
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

std::string text_of(PyObject* v) {
  if (!PyUnicode_Check(v)) throw NotKept();
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(v, &n)) return std::string(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  py::object b = steal(PyUnicode_AsEncodedString(v, "utf-8", "surrogatepass"));
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// A value whose truth the surface reads and that can only change with the
// dict holding it, or (a list) with its items.
void watch_truth(PyObject* v, Watch& w) {
  if (v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyUnicode_CheckExact(v) || PyTuple_CheckExact(v))
    return;
  if (!PyList_CheckExact(v)) throw NotKept();
  w.list(v);
}

// The pieces of one file, from its fragment and post record.
KeptFile make_kept_file(PyObject* frag, PyObject* post, const KeptNames& n) {
  if (!PyDict_CheckExact(frag) || !PyDict_CheckExact(post)) throw NotKept();
  KeptFile out;
  out.frag = py::reinterpret_borrow<py::object>(frag);
  out.post = py::reinterpret_borrow<py::object>(post);
  Watch& w = out.watch;
  w.dict(frag);
  std::array<PyObject*, kTables> table{};
  for (std::size_t t = 0; t < kTables; ++t) {
    table[t] = field_of(frag, n.tables[t]);
    if (!table[t] || !PyDict_CheckExact(table[t])) throw NotKept();
    w.dict(table[t]);
  }
  const auto borrow = [](PyObject* o) { return py::reinterpret_borrow<py::object>(o); };
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(table[kEdges], &pos, &key, &value)) {
    py::object row = edge_row(key, value, n.rows);
    w.dict(row.ptr());
    out.entries[kEdges].emplace_back(borrow(key), std::move(row));
  }
  pos = 0;
  while (PyDict_Next(table[kRefs], &pos, &key, &value)) {
    check_key(key, 3, "a reference key (scope, symbol, kind)");
    py::object sites = reference_sites(value);
    py::object row = reference_row(key, sites.ptr(), n.rows);
    w.dict(row.ptr());
    w.list(sites.ptr());
    out.ref_order.push_back({core::py::utf8_view(PyTuple_GET_ITEM(key, 0), out.owned),
                             core::py::utf8_view(PyTuple_GET_ITEM(key, 1), out.owned),
                             core::py::utf8_view(PyTuple_GET_ITEM(key, 2), out.owned)});
    out.entries[kRefs].emplace_back(borrow(key), std::move(row));
  }
  pos = 0;
  while (PyDict_Next(table[kExternal], &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) throw NotKept();
    w.list(value);  // a list or a tuple
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(value);
    for (Py_ssize_t j = 0; j < count; ++j) {
      PyObject* e = PySequence_Fast_GET_ITEM(value, j);
      if (!PyDict_Check(e)) throw NotKept();
      w.dict(e);
      PyObject* name = field_of(e, n.name);
      if (!name) continue;
      SurfaceCall c;
      if (PyObject* kind = field_of(e, n.kind); kind && PyUnicode_Check(kind)) c.kind = text_of(kind);
      if (!assemble::surface_skips_kind(c.kind)) c.name = text_of(name);
      out.calls.push_back(std::move(c));
    }
    out.entries[kExternal].emplace_back(borrow(key), borrow(value));
  }
  pos = 0;
  while (PyDict_Next(table[kDefs], &pos, &key, &value)) {
    if (!PyDict_CheckExact(value)) throw NotKept();
    w.dict(value);
    // As the merge makes a scope met first: its own map, each list copied.
    py::object made = steal(PyDict_Copy(value));
    Py_ssize_t npos = 0;
    PyObject *name, *list;
    std::vector<py::object> lists;
    while (PyDict_Next(value, &npos, &name, &list)) {
      py::object copy = steal(list_copy(list));
      put(made.ptr(), name, copy.ptr());
      lists.push_back(std::move(copy));
    }
    w.dict(made.ptr());
    for (const auto& l : lists) w.list(l.ptr());
    out.entries[kDefs].emplace_back(borrow(key), std::move(made));
  }
  pos = 0;
  while (PyDict_Next(table[kFlow], &pos, &key, &value)) out.entries[kFlow].emplace_back(borrow(key), borrow(value));

  w.dict(post);
  PyObject* imports = field_of(post, n.imports);
  if (!imports || imports == Py_None) return out;
  w.list(imports);  // a list or a tuple
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(imports);
  for (Py_ssize_t j = 0; j < count; ++j) {
    PyObject* imp = PySequence_Fast_GET_ITEM(imports, j);
    if (!PyDict_Check(imp)) throw NotKept();
    w.dict(imp);
    PyObject* resolved = field_of(imp, n.resolved);
    if (resolved) {
      watch_truth(resolved, w);
      if (truthy(resolved)) continue;
    }
    PyObject* intent = field_of(imp, n.intent);
    if (intent) watch_truth(intent, w);
    SurfaceImport u;
    u.local_intent = intent && truthy(intent);
    PyObject* source = field_of(imp, n.source);
    if (!source) throw NotKept();
    u.source = text_of(source);
    if (u.local_intent) {
      PyObject* path = field_of(post, n.path);
      if (!path) throw NotKept();
      u.path = text_of(path);
    }
    out.unresolved.push_back(std::move(u));
  }
  return out;
}

// Whether two key sequences are equal, item by item.
bool same_keys(const std::vector<std::pair<py::object, py::object>>& a,
               const std::vector<std::pair<py::object, py::object>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first.ptr() == b[i].first.ptr()) continue;
    const int r = PyObject_RichCompareBool(a[i].first.ptr(), b[i].first.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    if (r == 0) return false;
  }
  return true;
}

// The map sections one assembly gives.
struct KeptSections {
  py::list files, edges, references;
  py::dict external, defs, flow;
  // nullopt: the surface's inputs are those of the last assembly.
  std::optional<incremental::StepState::ThirdPartyInputs> surface;
};

// Rows made for one step, kept with their content (subclass, NUL, base)
// for the next, which takes a row again while it is unchanged: the row at
// the same position when its content is the same, else one of that content
// (equal rows taken in order).
class KeptRows {
 public:
  py::object take(std::size_t i, const std::string& key) {
    if (i < rows_.size() && !rows_[i].taken && rows_[i].key == key && unchanged(rows_[i])) {
      rows_[i].taken = true;
      return rows_[i].row;
    }
    if (!indexed_) {
      for (std::size_t j = 0; j < rows_.size(); ++j) by_key_.emplace(rows_[j].key, j);
      indexed_ = true;
    }
    for (auto [it, end] = by_key_.equal_range(key); it != end; ++it) {
      Row& r = rows_[it->second];
      if (!r.taken && unchanged(r)) {
        r.taken = true;
        return r.row;
      }
    }
    return py::object();
  }
  void add(std::string key, const py::object& row) {
    const auto v = core::py::dict_version(row.ptr());
    if (v) rows_.push_back({std::move(key), row, *v, false});
  }

 private:
  struct Row {
    std::string key;
    py::object row;
    std::uint64_t version;
    bool taken;
  };
  static bool unchanged(const Row& r) { return core::py::dict_version(r.row.ptr()) == r.version; }
  std::vector<Row> rows_;
  std::unordered_multimap<std::string_view, std::size_t> by_key_;  // views into rows_' keys
  bool indexed_ = false;
};

class KeptMap {
 public:
  // The sections of the walk `keys` from the state's `frag` and `post`;
  // false when the pieces cannot serve (an entry missing or not in plain
  // form, a key that two files share): the caller then merges as before.
  bool assemble(PyObject* frag, PyObject* post, const std::vector<std::string>& keys,
                const std::vector<py::object>& key_objects, KeptSections& out) {
    try {
      return assemble_or_throw(frag, post, keys, key_objects, out);
    } catch (const NotKept&) {
    } catch (py::error_already_set&) {
    } catch (const std::exception&) {
    }
    forget();
    return false;
  }

  // The surface the last assembly's inputs gave.
  std::optional<Json> surface;
  // The inheritance rows of the state's last step.
  KeptRows inheritance;

 private:
  void forget() {
    files_.clear();
    walk_.clear();
    for (auto& m : merged_) m = py::object();
    order_.clear();
    surface.reset();
  }

  bool assemble_or_throw(PyObject* frag, PyObject* post, const std::vector<std::string>& keys,
                         const std::vector<py::object>& key_objects, KeptSections& out) {
    if (!names_) names_ = std::make_unique<KeptNames>();
    const bool same_walk = merged_[0] && keys == walk_;
    std::array<bool, kTables> rebuild{};
    rebuild.fill(!same_walk);
    bool surface_moved = !same_walk || !surface;
    // Files made again whose keys stayed: their values replace the old ones
    // in the merged tables, in place.
    std::array<std::vector<KeptFile*>, kTables> patch;
    std::vector<KeptFile*> walk(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      PyObject* f = PyDict_GetItemWithError(frag, key_objects[i].ptr());
      PyObject* p = f ? PyDict_GetItemWithError(post, key_objects[i].ptr()) : nullptr;
      if (!p) {
        PyErr_Clear();
        forget();
        return false;
      }
      auto it = files_.find(keys[i]);
      if (it != files_.end() && it->second.frag.ptr() == f && it->second.post.ptr() == p && it->second.watch.same()) {
        walk[i] = &it->second;
        continue;
      }
      KeptFile made = make_kept_file(f, p, *names_);
      if (it == files_.end()) {
        it = files_.emplace(keys[i], std::move(made)).first;
      } else {
        KeptFile& old = it->second;
        for (std::size_t t = 0; t < kTables; ++t) {
          if (rebuild[t]) continue;
          if (same_keys(old.entries[t], made.entries[t]))
            patch[t].push_back(&old);
          else
            rebuild[t] = true;
        }
        if (old.unresolved != made.unresolved || old.calls != made.calls) surface_moved = true;
        old = std::move(made);
      }
      walk[i] = &it->second;
    }
    if (!same_walk) {
      std::unordered_set<std::string_view> current(keys.begin(), keys.end());
      for (auto it = files_.begin(); it != files_.end();) it = current.count(it->first) ? std::next(it) : files_.erase(it);
    }

    for (std::size_t t = 0; t < kTables; ++t) {
      if (rebuild[t]) {
        if (merge(t, walk)) continue;
        // The files' pieces stay good; the merged tables are made again
        // at the next assembly.
        walk_.clear();
        for (auto& m : merged_) m = py::object();
        surface.reset();
        return false;
      }
      for (KeptFile* f : patch[t])
        for (const auto& [key, value] : f->entries[t]) bind::put(merged_[t].ptr(), key.ptr(), value.ptr());
    }
    if (rebuild[kRefs]) sort_references(walk);
    walk_ = keys;

    out.files = new_list(walk.size());
    for (std::size_t i = 0; i < walk.size(); ++i)
      PyList_SET_ITEM(out.files.ptr(), static_cast<Py_ssize_t>(i), walk[i]->post.inc_ref().ptr());
    out.edges = py::reinterpret_steal<py::list>(steal(PyDict_Values(merged_[kEdges].ptr())).release());
    out.references = new_list(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i)
      PyList_SET_ITEM(out.references.ptr(), static_cast<Py_ssize_t>(i),
                      order_[i].first->entries[kRefs][order_[i].second].second.inc_ref().ptr());
    out.external = py::reinterpret_steal<py::dict>(steal(PyDict_Copy(merged_[kExternal].ptr())).release());
    out.defs = py::reinterpret_steal<py::dict>(steal(PyDict_Copy(merged_[kDefs].ptr())).release());
    out.flow = py::reinterpret_steal<py::dict>(steal(PyDict_Copy(merged_[kFlow].ptr())).release());
    if (surface_moved) {
      surface.reset();
      auto& in = out.surface.emplace().in;
      for (const KeptFile* f : walk) {
        for (const auto& u : f->unresolved) in.unresolved.push_back({u.source, u.path, u.local_intent});
        for (const auto& c : f->calls) {
          assemble::SurfaceInputs::Call v;
          if (c.kind) v.kind = *c.kind;
          v.name = c.name;
          in.calls.push_back(v);
        }
      }
    }
    return true;
  }

  // Table t merged anew over the walk; false when two files share a key
  // (a later file's value would replace an earlier one's, or a defs scope
  // take both files' names): the pieces then cannot stand for the merge.
  bool merge(std::size_t t, const std::vector<KeptFile*>& walk) {
    std::size_t total = 0;
    for (const KeptFile* f : walk) total += f->entries[t].size();
    py::object merged = steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(total)));
    for (const KeptFile* f : walk)
      for (const auto& [key, value] : f->entries[t]) bind::put(merged.ptr(), key.ptr(), value.ptr());
    if (static_cast<std::size_t>(PyDict_GET_SIZE(merged.ptr())) != total) return false;
    merged_[t] = std::move(merged);
    return true;
  }

  // The reference rows of the walk by (scope, symbol, kind); no two are
  // equal (no key is shared).
  void sort_references(const std::vector<KeptFile*>& walk) {
    order_.clear();
    for (KeptFile* f : walk)
      for (std::uint32_t j = 0; j < f->ref_order.size(); ++j) order_.emplace_back(f, j);
    std::sort(order_.begin(), order_.end(), [](const auto& a, const auto& b) {
      const auto& x = a.first->ref_order[a.second];
      const auto& y = b.first->ref_order[b.second];
      return std::tie(x[0], x[1], x[2]) < std::tie(y[0], y[1], y[2]);
    });
  }

  std::unique_ptr<KeptNames> names_;
  std::unordered_map<std::string, KeptFile> files_;
  std::vector<std::string> walk_;
  std::array<py::object, kTables> merged_;
  std::vector<std::pair<const KeptFile*, std::uint32_t>> order_;
};

// ---- the step ----

py::dict incremental_state_py() {
  py::dict state;
  for (const char* k : kStateKeys) state[k] = py::dict();
  return state;
}

// The caller's state and records behind the step's interface, and the
// document the step writes. Each method takes the GIL for the host values it
// touches; the step itself runs without it.
class PyStepState final : public incremental::StepState, public assemble::MapWriter {
 public:
  PyStepState(py::handle state, py::handle pristine_by_path, py::handle root)
      : state_(state),
        pristine_(pristine_by_path),
        root_(root),
        meta_(state_section(state, "meta")),
        frag_(state_section(state, "frag")),
        post_(state_section(state, "post")),
        import_sig_(state_section(state, "import_sig")),
        ancestry_raw_(state_section(state, "ancestry_raw")),
        instance_frag_(state_section(state, "instance_frag")),
        meta_store_(meta_, key_objects_) {}

  // The step's keys and records, read with the GIL held.
  incremental::StepInput gather(py::handle ordered_paths, py::handle changed_arg, py::handle deleted_arg) {
    if (ordered_paths.is_none()) throw core::TypeError("ordered_paths must be a list of cache keys, not None");
    incremental::StepInput in;
    for (py::handle k : ordered_paths) {
      in.ordered.push_back(name_arg(k, "a cache key"));
      ordered_.push_back(in.ordered.back());
      ordered_obj_.push_back(py::reinterpret_borrow<py::object>(k));
      key_objects_.emplace(in.ordered.back(), ordered_obj_.back());
    }
    for (std::size_t i = 0; i < in.ordered.size(); ++i) peek_meta(in.ordered[i], ordered_obj_[i]);
    const py::str k_path("path");
    for (std::size_t i = 0; i < in.ordered.size(); ++i) {
      records_.push_back(get_item(pristine_, ordered_obj_[i]));
      in.rel_paths.push_back(name_arg(get_item(records_.back(), k_path), "a record's 'path'"));
    }
    for (auto [arg, what, out] : {std::tuple{changed_arg, "changed", &in.changed},
                                  std::tuple{deleted_arg, "deleted", &in.deleted}})
      for (auto& [t, o] : key_set(arg, what).items) {
        key_objects_.emplace(t, o);
        out->push_back(std::move(t));
      }
    return in;
  }

  py::dict document() const { return doc_; }

  // Pieces of the map kept from the state's last step, used and updated by
  // this one.
  void keep_with(KeptMap& kept) { kept_ = &kept; }

  // Whether the meta section holds the key, and its language when that is
  // a str (read again, with the errors it raises, when it is not).
  void peek_meta(const std::string& key, const py::object& k) {
    PyObject* entry = PyDict_GetItemWithError(meta_.ptr(), k.ptr());
    if (!entry) {
      if (PyErr_Occurred()) throw py::error_already_set();
      peek_.insert_or_assign(key, MetaPeek{false, std::nullopt});
      return;
    }
    MetaPeek p{true, std::nullopt};
    if (PyDict_CheckExact(entry))
      if (PyObject* lang = PyDict_GetItemWithError(entry, k_language_.ptr()); lang && PyUnicode_CheckExact(lang))
        p.language = core::py::utf8(py::handle(lang));
    if (PyErr_Occurred()) throw py::error_already_set();
    peek_.insert_or_assign(key, std::move(p));
  }

  // What the twin needs after the step: the keys, records and sections.
  const std::vector<std::string>& ordered() const { return ordered_; }
  const std::vector<py::object>& records() const { return records_; }
  py::object key_object(const std::string& key) const {
    auto it = key_objects_.find(key);
    return it != key_objects_.end() ? it->second : py::object(py::str(key));
  }
  // Keys whose ancestry or typed-local entry the step read or wrote.
  const std::vector<std::string>& touched_ancestry() const { return touched_ancestry_; }
  const std::vector<std::string>& touched_instance() const { return touched_instance_; }

  bool has(std::string_view key) const override {
    if (auto it = peek_.find(key); it != peek_.end()) return it->second.present;
    py::gil_scoped_acquire gil;
    return meta_store_.has(key);
  }
  std::string language(std::string_view key) const override {
    if (auto it = peek_.find(key); it != peek_.end() && it->second.language) return *it->second.language;
    py::gil_scoped_acquire gil;
    return meta_store_.language(key);
  }
  bool references_any(std::string_view key, const std::vector<std::string>& names) const override {
    py::gil_scoped_acquire gil;
    return meta_store_.references_any(key, names);
  }

  incremental::ImportSites import_sites(std::size_t i) override {
    py::gil_scoped_acquire gil;
    pending_ = bind_imports::read_record(records_[i]);
    return {pending_.path, pending_.language, pending_.sources};
  }
  void write_import_outcomes(std::size_t, const std::vector<ImportOutcome>& outcomes) override {
    py::gil_scoped_acquire gil;
    for (std::size_t j = 0; j < outcomes.size(); ++j) bind_imports::write_outcome(pending_.imports[j], outcomes[j]);
    pending_ = bind_imports::PyRecord();
  }
  bool refresh_import_signature(std::size_t i, bool compare) override {
    py::gil_scoped_acquire gil;
    py::tuple sig = import_signature(records_[i]);
    bool differs = false;
    if (compare) {
      py::object stored = lookup(import_sig_, ordered_obj_[i]);
      differs = !stored || !in_section("import_sig", [&] { return seq_equal(stored, sig); });
    }
    set_item(import_sig_, ordered_obj_[i], sig);
    return differs;
  }
  Json record_at(std::size_t i) override {
    py::gil_scoped_acquire gil;
    return core::py::from_python(records_[i]);
  }
  Json record_of(std::string_view key) override {
    py::gil_scoped_acquire gil;
    return core::py::from_python(get_item(pristine_, key_obj(key)));
  }
  Json table_view(std::size_t i) override {
    py::gil_scoped_acquire gil;
    return table_view_of(records_[i]);
  }
  Json instance_view(std::size_t i) override {
    py::gil_scoped_acquire gil;
    return record_keys(records_[i], kInstanceKeys);
  }

  std::optional<incremental::StoredMeta> stored_meta(std::string_view key) override {
    py::gil_scoped_acquire gil;
    py::object old = lookup(meta_, key_obj(key));
    if (!old) return std::nullopt;
    return in_section("meta", [&] { return stored_meta_of(old); });
  }
  void store_meta(std::string_view key, const CouplingMeta& meta) override {
    py::gil_scoped_acquire gil;
    set_item(meta_, key_obj(key), coupling_meta_to_python(meta));
    peek_.insert_or_assign(std::string(key), MetaPeek{true, meta.language});
  }
  void forget(incremental::Section section, std::string_view key) override {
    py::gil_scoped_acquire gil;
    discard(section_of(section), key_obj(key));
    if (section == incremental::Section::meta) peek_.insert_or_assign(std::string(key), MetaPeek{false, std::nullopt});
  }

  void store_ancestry_share(std::string_view key, const IdSet& class_ids, const RawExtends& raw) override {
    py::gil_scoped_acquire gil;
    set_item(ancestry_raw_, key_obj(key), raw_share_out(class_ids, raw, strings_));
    touched_ancestry_.emplace_back(key);
  }
  std::optional<incremental::AncestryShare> ancestry_share(std::size_t i) override {
    py::gil_scoped_acquire gil;
    py::object share = lookup(ancestry_raw_, ordered_obj_[i]);
    if (!share) return std::nullopt;
    auto out = in_section("ancestry_raw", [&] { return raw_share_in(share); });
    touched_ancestry_.push_back(ordered_[i]);
    return out;
  }
  ClassBases previous_bases() override {
    py::gil_scoped_acquire gil;
    return in_section("class_bases_prev", [&] { return prev_bases_in(state_); });
  }
  void store_bases(const ClassBases& bases) override {
    py::gil_scoped_acquire gil;
    py::dict stored;
    for (const auto& e : bases) {
      py::list ids;
      for (const auto& b : e.value) ids.append(strings_(b));
      set_item(stored, strings_(e.key), py::tuple(ids));
    }
    set_item(state_, py::str("class_bases_prev"), stored);
  }

  std::optional<InstanceTypes> instance_share(std::size_t i) override {
    py::gil_scoped_acquire gil;
    py::object stored = lookup(instance_frag_, ordered_obj_[i]);
    if (!stored) return std::nullopt;
    auto out = in_section("instance_frag", [&] { return instance_share_in(stored); });
    touched_instance_.push_back(ordered_[i]);
    return out;
  }
  void store_instance_share(std::size_t i, const InstanceTypes& share) override {
    py::gil_scoped_acquire gil;
    set_item(instance_frag_, ordered_obj_[i], instance_types_out(share, strings_));
    touched_instance_.push_back(ordered_[i]);
  }

  void store_fragment(std::size_t i, incremental::FileFragment f, Json post) override {
    py::gil_scoped_acquire gil;
    py::dict d;
    d["edges"] = edge_fragment_out(f.edges, strings_);
    d["refs"] = refs_fragment_out(f.refs, strings_);
    d["external"] = core::py::to_python(f.external);
    d["defs"] = core::py::to_python(f.defs);
    d["flow"] = core::py::to_python(f.flow);
    set_item(frag_, ordered_obj_[i], d);
    set_item(post_, ordered_obj_[i], core::py::to_python(post));
  }

  void reassemble() override {
    py::gil_scoped_acquire gil;
    if (kept_) {
      KeptSections made;
      if (kept_->assemble(frag_.ptr(), post_.ptr(), ordered_, ordered_obj_, made)) {
        kept_used_ = true;
        files_ = std::move(made.files);
        edges_ = std::move(made.edges);
        references_ = std::move(made.references);
        external_ = std::move(made.external);
        defs_ = std::move(made.defs);
        flow_ = std::move(made.flow);
        kept_surface_ = std::move(made.surface);
        return;
      }
    }
    const RecordKeys keys;
    const py::str k_edges("edges"), k_refs("refs"), k_external("external"), k_defs("defs"), k_flow("flow");
    py::object edges_d = steal(PyDict_New()), refs_d = steal(PyDict_New());
    files_ = new_list(ordered_obj_.size());
    for (std::size_t i = 0; i < ordered_obj_.size(); ++i) {
      const py::object& key = ordered_obj_[i];
      py::object record = get_item(post_, key);
      if (!PyDict_Check(record.ptr()))
        throw core::TypeError(in_state("post") + "a record must be a dict, not " + Py_TYPE(record.ptr())->tp_name);
      PyList_SET_ITEM(files_.ptr(), static_cast<Py_ssize_t>(i), record.release().ptr());
      py::object f = get_item(frag_, key);
      in_section("frag", [&] {
        merge_replacing(edges_d.ptr(), get_item(f, k_edges).ptr(), "an edges fragment");
        merge_replacing(refs_d.ptr(), get_item(f, k_refs).ptr(), "a refs fragment");
        merge_replacing(external_.ptr(), get_item(f, k_external).ptr(), "an external fragment");
        merge_defs(defs_.ptr(), get_item(f, k_defs).ptr());
        merge_replacing(flow_.ptr(), get_item(f, k_flow).ptr(), "a flow fragment");
      });
    }
    in_section("frag", [&] { edges_ = edge_list(edges_d.ptr(), keys); });
    in_section("frag", [&] { references_ = reference_list(refs_d.ptr(), keys); });
  }
  std::optional<ThirdPartyInputs> third_party_inputs() override {
    if (kept_used_) return std::move(kept_surface_);
    py::gil_scoped_acquire gil;
    return third_party_inputs_of(files_, external_);
  }

  void put(const char* key, Json value) override {
    py::gil_scoped_acquire gil;
    const std::string_view k(key);
    if (k == "third_party" && kept_used_) kept_->surface = value;
    doc_[key] = core::py::to_python(value);
  }
  // The inheritance rows, their ids as the class-bases table's strs; a row
  // the state's last step made is used again while it is unchanged.
  void hold_inheritance(const std::vector<std::pair<std::string_view, std::string_view>>& rows) override {
    py::gil_scoped_acquire gil;
    const py::str k_sub("subclass"), k_base("base");
    KeptRows* kept = kept_ ? &kept_->inheritance : nullptr;
    KeptRows next;
    inheritance_ = new_list(rows.size());
    std::string key;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& [sub, base] = rows[i];
      py::object row;
      if (kept) {
        key.assign(sub).push_back('\0');
        key.append(base);
        row = kept->take(i, key);
      }
      if (!row) {
        row = steal(PyDict_New());
        bind::put(row.ptr(), k_sub.ptr(), strings_(sub).ptr());
        bind::put(row.ptr(), k_base.ptr(), strings_(base).ptr());
      }
      if (kept) next.add(key, row);
      PyList_SET_ITEM(inheritance_.ptr(), static_cast<Py_ssize_t>(i), row.release().ptr());
    }
    if (kept) *kept = std::move(next);
  }
  void put_held(const char* key) override {
    py::gil_scoped_acquire gil;
    if (std::string_view(key) == "third_party" && kept_used_ && kept_->surface) {
      doc_[key] = core::py::to_python(*kept_->surface);
      return;
    }
    const std::pair<const char*, py::handle> held[] = {
        {"root", root_},           {"files", files_}, {"edges", edges_}, {"references", references_},
        {"inheritance", inheritance_},
        {"external_calls", external_}, {"defs", defs_},   {"flow", flow_}};
    for (const auto& [name, value] : held)
      if (std::string_view(name) == key) {
        doc_[key] = value;
        return;
      }
    throw core::RuntimeError(std::string("map section '") + key + "' has no value");
  }

 private:
  py::object key_obj(std::string_view key) const { return key_objects_.at(std::string(key)); }
  py::handle section_of(incremental::Section s) const {
    switch (s) {
      case incremental::Section::meta: return meta_;
      case incremental::Section::frag: return frag_;
      case incremental::Section::post: return post_;
      case incremental::Section::import_sig: return import_sig_;
      case incremental::Section::ancestry_raw: return ancestry_raw_;
      case incremental::Section::instance_frag: return instance_frag_;
    }
    return meta_;
  }

  py::handle state_, pristine_, root_;
  py::object meta_, frag_, post_, import_sig_, ancestry_raw_, instance_frag_;
  std::vector<py::object> ordered_obj_, records_;
  std::vector<std::string> ordered_, touched_ancestry_, touched_instance_;
  struct MetaPeek {
    bool present;
    std::optional<std::string> language;
  };
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, MetaPeek, ViewHash, std::equal_to<>> peek_;
  std::unordered_map<std::string, py::object> key_objects_;
  PyMetaStore meta_store_;
  PyStrings strings_;
  bind_imports::PyRecord pending_;
  py::list files_, edges_, references_, inheritance_;
  py::dict external_, defs_, flow_, doc_;
  py::str k_language_{"language"};
  KeptMap* kept_ = nullptr;
  bool kept_used_ = false;  // the sections come from kept_
  std::optional<ThirdPartyInputs> kept_surface_;
};

// ---- the native twin ----

// A state's twin, found by the state's identity; it holds the state so that
// the identity stays that state's. Its mirrors are trusted only while the
// host entries they came from keep their fingerprints: every entry is
// checked before a step and the mismatches dropped, so a state changed
// outside a step (an entry replaced or edited in place, a section
// replaced) is read again where it changed. The views of the whole-set
// tables are tied to the record objects they were read from.
struct HostTwin {
  py::object state;
  incremental::StepTwin twin;
  py::object ancestry_section, instance_section, bases;
  std::optional<std::uint64_t> bases_fp;
  std::unordered_map<std::string, std::pair<py::object, std::uint64_t>> ancestry_fp, instance_fp;
  std::vector<std::pair<py::object, py::object>> records;  // (cache key, record) of the last walk
  KeptMap kept;
  bool in_use = false;  // a step runs on it (without the GIL)
};

// Twins of live states, most recent last. Never destroyed: it holds host
// objects, which must not be released after the interpreter. A running
// step holds its twin too, so dropping one from here never pulls it from
// under a step.
std::vector<std::shared_ptr<HostTwin>>& twins() {
  static auto* all = new std::vector<std::shared_ptr<HostTwin>>();
  return *all;
}
constexpr std::size_t kMaxTwins = 4;

PyObject* section_or_null(py::handle state, const char* name) {
  if (!PyDict_Check(state.ptr())) return nullptr;
  PyObject* v = PyDict_GetItemString(state.ptr(), name);
  return v;
}

// The twin of `state`, its stale entries dropped; a new one when there is
// none (or when another step runs on it, which the caller must not do: that
// step then keeps nothing). Twins of states that only the registry still
// holds are released.
std::shared_ptr<HostTwin> twin_of(py::handle state, py::handle pristine) {
  auto& all = twins();
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const auto& t) { return t->state.ptr() != state.ptr() && Py_REFCNT(t->state.ptr()) == 1; }),
            all.end());
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& t) { return t->state.ptr() == state.ptr(); });
  if (it == all.end()) {
    if (all.size() >= kMaxTwins) all.erase(all.begin());
    auto fresh = std::make_shared<HostTwin>();
    fresh->state = py::reinterpret_borrow<py::object>(state);
    all.push_back(fresh);
    return fresh;
  }
  if ((*it)->in_use) {
    auto loose = std::make_shared<HostTwin>();
    loose->state = py::reinterpret_borrow<py::object>(state);
    return loose;
  }
  std::rotate(it, it + 1, all.end());
  std::shared_ptr<HostTwin> held = all.back();
  HostTwin& t = *held;

  const auto check = [](PyObject* section, py::object& seen, auto& fps, auto& mirror) {
    if (!section || section != seen.ptr() || !PyDict_Check(section)) {
      mirror.clear();
      fps.clear();
      return;
    }
    for (auto e = fps.begin(); e != fps.end();) {
      PyObject* v = PyDict_GetItemWithError(section, e->second.first.ptr());
      if (!v) PyErr_Clear();
      const auto fp = v ? core::py::fingerprint(v) : std::nullopt;
      if (fp && *fp == e->second.second) {
        ++e;
        continue;
      }
      mirror.erase(e->first);
      e = fps.erase(e);
    }
    // Entries read or made by a step always have a fingerprint.
    for (auto m = mirror.begin(); m != mirror.end();) m = fps.count(m->first) ? std::next(m) : mirror.erase(m);
  };
  check(section_or_null(state, "ancestry_raw"), t.ancestry_section, t.ancestry_fp, t.twin.ancestry);
  check(section_or_null(state, "instance_frag"), t.instance_section, t.instance_fp, t.twin.instances);

  PyObject* bases = section_or_null(state, "class_bases_prev");
  const bool same_bases = bases ? bases == t.bases.ptr() && core::py::fingerprint(bases) == t.bases_fp
                                : !t.bases && t.bases_fp == std::nullopt;
  if (!same_bases) t.twin.prev_bases.reset();

  for (const auto& [key, rec] : t.records) {
    PyObject* now = PyDict_Check(pristine.ptr()) ? PyDict_GetItemWithError(pristine.ptr(), key.ptr()) : nullptr;
    if (!now) PyErr_Clear();
    if (now != rec.ptr()) t.twin.stale_views.insert(core::py::utf8(key));
  }
  return held;
}

// After a step: the fingerprints of the entries the step read or wrote,
// the sections and records it saw.
void remember(HostTwin& t, const PyStepState& host) {
  const auto refresh = [&](const char* name, py::object& seen, auto& fps, auto& mirror,
                           const std::vector<std::string>& touched) {
    PyObject* section = section_or_null(t.state, name);
    seen = py::reinterpret_borrow<py::object>(section);
    for (const auto& key : touched) {
      if (!mirror.count(key)) continue;
      py::object k = host.key_object(key);
      PyObject* v = section ? PyDict_GetItemWithError(section, k.ptr()) : nullptr;
      if (!v) PyErr_Clear();
      const auto fp = v ? core::py::fingerprint(v) : std::nullopt;
      if (fp) {
        fps.insert_or_assign(key, std::make_pair(k, *fp));
      } else {
        fps.erase(key);
        mirror.erase(key);
      }
    }
    for (auto e = fps.begin(); e != fps.end();) e = mirror.count(e->first) ? std::next(e) : fps.erase(e);
  };
  refresh("ancestry_raw", t.ancestry_section, t.ancestry_fp, t.twin.ancestry, host.touched_ancestry());
  refresh("instance_frag", t.instance_section, t.instance_fp, t.twin.instances, host.touched_instance());
  PyObject* bases = section_or_null(t.state, "class_bases_prev");
  t.bases = py::reinterpret_borrow<py::object>(bases);
  t.bases_fp = bases ? core::py::fingerprint(bases) : std::nullopt;
  if (!t.bases_fp) t.twin.prev_bases.reset();
  t.records.clear();
  t.records.reserve(host.ordered().size());
  for (std::size_t i = 0; i < host.ordered().size(); ++i)
    t.records.emplace_back(host.key_object(host.ordered()[i]), host.records()[i]);
}

void drop_twin(const std::shared_ptr<HostTwin>& twin) {
  auto& all = twins();
  all.erase(std::remove(all.begin(), all.end(), twin), all.end());
}

py::dict incremental_apply_py(py::handle state, py::handle ordered_paths, py::handle pristine_by_path,
                              py::handle changed, py::handle deleted, py::handle root_arg) {
  core::py::SharedKeys shared_keys;
  const core::py::GcPause gc_pause;
  name_arg(root_arg, "root_str");  // copied to the map as given; must be a str
  PyStepState host(state, pristine_by_path, root_arg);
  const incremental::StepInput in = host.gather(ordered_paths, changed, deleted);
  const std::shared_ptr<HostTwin> twin = twin_of(state, pristine_by_path);
  twin->in_use = true;
  host.keep_with(twin->kept);
  try {
    {
      py::gil_scoped_release nogil;
      incremental::incremental_step(host, in, host, twin->twin);
    }
    twin->in_use = false;
    remember(*twin, host);
  } catch (...) {
    twin->in_use = false;
    drop_twin(twin);
    throw;
  }
  return host.document();
}
}  // namespace

void bind_incremental(py::module_& m) {
  m.def("incremental_state", &incremental_state_py,
        "A fresh incremental state: six empty per-file maps (meta, frag, post, import_sig, ancestry_raw, "
        "instance_frag).");
  m.def("incremental_apply", &incremental_apply_py, py::arg("state"), py::arg("ordered_paths"),
        py::arg("pristine_by_path"), py::arg("changed"), py::arg("deleted"), py::arg("root_str"),
        "One incremental step: resolves again only the files the change can reach and returns the map core "
        "(schema 3, files through third_party); updates the state in place.");
}

}  // namespace terrain2::bind
