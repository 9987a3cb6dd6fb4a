// Binding of the incremental state and the incremental apply.
//
// The state is the caller's dict and stays in the host's form between steps
// (sets, tuples, tuple-keyed maps), so that it can be persisted and restored.
// A step reads from it only what the step needs: the metas' languages and
// token sets through lookups, the per-file ancestry and typed-local shares
// of every file, the fragments and post records of every file at reassembly.
// Records are converted to C++ values only where a builder needs them: the
// whole-set tables read a few keys of every record, the per-file builders
// read the whole record of each affected file (that conversion is the copy
// they consume, so the caller's pristine record is never touched).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/depth.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/py/gc.h"
#include "core/py/bridge.h"
#include "terrain2/assemble/coupling.h"
#include "terrain2/assemble/incremental.h"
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
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/evidence.h"
#include "terrain2/resolve/instance_types.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/symbols.h"

namespace py = pybind11;

namespace terrain2 {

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
namespace bind_args = core::py;
constexpr auto& str_list = core::py::name_items;

constexpr const char* kStateKeys[] = {"meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag"};

// Keys the whole-set tables read of every record (`_scope_defs` is cut to
// its module scope).
constexpr std::initializer_list<const char*> kTableKeys = {"path", "language", "imports", "_static_fns",
                                                          "_impl_types"};
// What those tables read of a structure item.
constexpr std::initializer_list<const char*> kItemKeys = {"qualified_name", "type", "name"};
constexpr std::initializer_list<const char*> kInstanceKeys = {"path", "language", "_scope_defs", "_recv_scopes"};

constexpr auto& text_of = core::py::name_arg;

// A stored list of texts (a tuple, list or set of str; a str is not one).
std::vector<std::string> texts_of(py::handle seq, const char* what) {
  if (PyUnicode_Check(seq.ptr()) || PyBytes_Check(seq.ptr()))
    throw core::TypeError(std::string("a list of ") + what + " must not be a " + Py_TYPE(seq.ptr())->tp_name);
  return str_list(seq, what);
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

// A key of a merged fragment table: a tuple of `n` str (read in a section).
void check_key(py::handle key, Py_ssize_t n, const char* what) {
  if (!PyTuple_Check(key.ptr()))
    throw core::TypeError(std::string(what) + " must be a tuple, not " + Py_TYPE(key.ptr())->tp_name);
  if (PyTuple_GET_SIZE(key.ptr()) != n)
    throw core::ValueError(std::string(what) + " must have " + std::to_string(n) + " items, not " +
                           std::to_string(PyTuple_GET_SIZE(key.ptr())));
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!PyUnicode_Check(PyTuple_GET_ITEM(key.ptr(), i)))
      throw core::TypeError(std::string(what) + " must hold str, not " +
                            Py_TYPE(PyTuple_GET_ITEM(key.ptr(), i))->tp_name);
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
    std::string t = text_of(k, "a cache key");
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
Json table_view(py::handle r) {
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

// A stored meta's tagged names and language.
struct OldMeta {
  std::vector<std::string> def_names, member_names;
  std::string language;
};

OldMeta old_meta(py::handle meta) {
  OldMeta m;
  m.def_names = texts_of(get_item(meta, "def_names"), "def names");
  m.member_names = texts_of(get_item(meta, "member_names"), "member names");
  m.language = text_of(get_item(meta, "language"), "a meta's 'language'");
  return m;
}

void add_bare(const std::vector<std::string>& tagged, StrSet& delta) {
  for (const auto& t : tagged) delta.insert(incremental::bare_name(t));
}

// The names in exactly one of the two lists, bared into `delta`.
void add_bare_symmetric(const std::vector<std::string>& a, const OrderedSet<std::string>& b, StrSet& delta) {
  std::unordered_set<std::string_view> in_a(a.begin(), a.end());
  for (const auto& x : a)
    if (!b.contains(x)) delta.insert(incremental::bare_name(x));
  for (const auto& x : b)
    if (!in_a.count(x)) delta.insert(incremental::bare_name(x));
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
    return in_section("meta", [&] { return text_of(get_item(entry, "language"), "a meta's 'language'"); });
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
        if (PyUnicode_Check(t.ptr()) && names_.count(bind_args::utf8(t))) return true;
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

// One stored ancestry share into the step's union: the file's class ids
// (in the file's walk order, which `node_pos` gives) and its raw bases.
void raw_share_in(py::handle share, const std::unordered_map<std::string_view, std::size_t>& node_pos,
                  IdSet& class_ids, RawExtends& raw) {
  py::object ids = get_item(share, py::int_(0));
  py::object by_class = get_item(share, py::int_(1));
  std::vector<std::pair<std::size_t, std::string>> ordered;
  for (py::handle id : ids) {
    std::string t = text_of(id, "a class id");
    auto it = node_pos.find(t);
    ordered.emplace_back(it == node_pos.end() ? SIZE_MAX : it->second, std::move(t));
  }
  std::sort(ordered.begin(), ordered.end());
  for (const auto& [pos, id] : ordered) class_ids.insert(id);
  py::object items = by_class.attr("items")();
  for (py::handle kv : items) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
    py::object entry = pair[1];
    RawBases b;
    b.path = text_of(get_item(entry, py::int_(0)), "a class's file path");
    b.texts = texts_of(get_item(entry, py::int_(1)), "base texts");
    raw.set(text_of(pair[0], "a class id"), std::move(b));
  }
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
        i.type = text_of(get_item(iv, "type"), "an interval's 'type'");
        i.start_line = bind_args::int_arg(get_item(iv, "start_line"), "an interval's 'start_line'");
        py::object end = get_item(iv, "end_line");
        if (!end.is_none()) i.end_line = bind_args::int_arg(end, "an interval's 'end_line'");
        list.push_back(std::move(i));
      }
      vars.set(text_of(var[0], "a variable name"), std::move(list));
    }
    out.set(text_of(scope[0], "a scope id"), std::move(vars));
  }
  return out;
}

ClassBases prev_bases_in(py::handle state) {
  ClassBases out;
  py::object prev = lookup(state, py::str("class_bases_prev"));
  if (!prev) return out;
  for (py::handle kv : prev.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
    out.set(text_of(pair[0], "a class id"), texts_of(pair[1], "base ids"));
  }
  return out;
}

// ---- reassembly ----

// Appends a fragment's entries to the merged defs table: scope by scope,
// name by name, in new lists.
void merge_defs(py::dict& table, py::handle fragment) {
  for (py::handle kv : fragment.attr("items")()) {
    py::tuple scope = py::reinterpret_borrow<py::tuple>(kv);
    PyObject* names = PyDict_GetItemWithError(table.ptr(), scope[0].ptr());
    if (!names && PyErr_Occurred()) throw py::error_already_set();
    py::dict merged = names ? py::reinterpret_borrow<py::dict>(names) : py::dict();
    if (!names) set_item(table, scope[0], merged);
    for (py::handle nv : scope[1].attr("items")()) {
      py::tuple name = py::reinterpret_borrow<py::tuple>(nv);
      PyObject* list = PyDict_GetItemWithError(merged.ptr(), name[0].ptr());
      if (!list && PyErr_Occurred()) throw py::error_already_set();
      py::list into = list ? py::reinterpret_borrow<py::list>(list) : py::list();
      if (!list) set_item(merged, name[0], into);
      for (py::handle entry : name[1]) append(into, entry);
    }
  }
}

void merge_replacing(py::dict& table, py::handle fragment) {
  if (PyDict_Merge(table.ptr(), fragment.ptr(), 1) != 0) throw py::error_already_set();
}

// One ReferenceRecord per key, ordered by (scope, symbol, kind); the sites
// are the distinct lines, ascending.
py::list reference_list(const py::dict& refs) {
  struct Row {
    std::string scope, symbol, kind;
    py::object key, lines;
  };
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(PyDict_Size(refs.ptr())));
  for (auto kv : refs) {
    check_key(kv.first, 3, "a reference key (scope, symbol, kind)");
    py::tuple key = py::reinterpret_borrow<py::tuple>(kv.first);
    rows.push_back({text_of(key[0], "a scope id"), text_of(key[1], "a symbol id"), text_of(key[2], "a kind"),
                    py::reinterpret_borrow<py::object>(kv.first), py::reinterpret_borrow<py::object>(kv.second)});
  }
  // UTF-8 byte order is code-point order.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.scope, a.symbol, a.kind) < std::tie(b.scope, b.symbol, b.kind);
  });
  py::list out;
  for (const Row& r : rows) {
    std::vector<std::int64_t> lines;
    for (py::handle l : r.lines) lines.push_back(bind_args::int_arg(l, "a reference line"));
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    py::list sites;
    for (std::int64_t l : lines) sites.append(py::int_(l));
    py::dict rec;
    rec["scope"] = r.key[py::int_(0)];
    rec["symbol"] = r.key[py::int_(1)];
    rec["kind"] = r.key[py::int_(2)];
    rec["sites"] = sites;
    out.append(rec);
  }
  return out;
}

// The external library surface over the post records and the merged
// external-call table, reading only what the surface counts.
py::object third_party_of(const py::list& files, const py::dict& external) {
  Json recs = Json::array();
  for (py::handle f : files) recs.push_back(record_keys(f, {"path", "imports"}));
  Json table = Json::object();
  in_section("frag", [&] {
    for (auto kv : external) {
      Json entries = Json::array();
      for (py::handle e : kv.second) {
        Json slim = Json::object();
        if (PyDict_Check(e.ptr())) {
          for (const char* k : {"kind", "name"})
            if (PyObject* v = PyDict_GetItemString(e.ptr(), k)) slim[k] = core::py::from_python(v);
        } else {
          slim = core::py::from_python(e);
        }
        entries.push_back(std::move(slim));
      }
      assemble::append_key(table, text_of(kv.first, "a scope id"), std::move(entries));
    }
  });
  return in_section("post", [&] { return core::py::to_python(build_third_party(recs, table)); });
}

// ---- the step ----

py::dict incremental_state_py() {
  py::dict state;
  for (const char* k : kStateKeys) state[k] = py::dict();
  return state;
}

py::dict incremental_apply_py(py::handle state, py::handle ordered_paths, py::handle pristine_by_path,
                              py::handle changed_arg, py::handle deleted_arg, py::handle root_arg) {
  core::py::SharedKeys shared_keys;
  const core::py::GcPause gc_pause;
  text_of(root_arg, "root_str");  // copied to the map as given; must be a str

  // 1. State and records.
  py::object meta = state_section(state, "meta");
  py::object frag = state_section(state, "frag");
  py::object post = state_section(state, "post");
  py::object import_sig = state_section(state, "import_sig");
  py::object ancestry_raw = state_section(state, "ancestry_raw");
  py::object instance_frag = state_section(state, "instance_frag");

  if (ordered_paths.is_none()) throw core::TypeError("ordered_paths must be a list of cache keys, not None");
  std::vector<std::string> ordered;
  std::vector<py::object> ordered_obj;
  std::unordered_map<std::string, py::object> key_objects;
  for (py::handle k : ordered_paths) {
    ordered.push_back(text_of(k, "a cache key"));
    ordered_obj.push_back(py::reinterpret_borrow<py::object>(k));
    key_objects.emplace(ordered.back(), ordered_obj.back());
  }
  std::vector<py::object> records;
  std::vector<std::string> rel_paths;
  std::unordered_map<std::string, std::size_t> sp_by_relpath;  // record path -> index into `ordered`
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    records.push_back(get_item(pristine_by_path, ordered_obj[i]));
    rel_paths.push_back(text_of(get_item(records.back(), "path"), "a record's 'path'"));
    sp_by_relpath[rel_paths.back()] = i;
  }
  const KeySet changed = key_set(changed_arg, "changed");
  const KeySet deleted = key_set(deleted_arg, "deleted");
  for (const auto& [t, o] : changed.items) key_objects.emplace(t, o);
  for (const auto& [t, o] : deleted.items) key_objects.emplace(t, o);
  // The changed keys in walk order, then any others.
  std::vector<std::pair<std::string, py::object>> changed_items;
  {
    StrSet placed;
    for (std::size_t i = 0; i < ordered.size(); ++i)
      if (changed.set.contains(ordered[i]) && placed.insert(ordered[i]))
        changed_items.emplace_back(ordered[i], ordered_obj[i]);
    for (const auto& item : changed.items)
      if (!placed.contains(item.first)) changed_items.push_back(item);
  }

  // 2. Membership change: a deleted key, or a changed key unknown so far.
  bool membership_changed = !deleted.items.empty();
  for (const auto& [t, o] : changed_items) {
    if (membership_changed) break;
    const int r = PySequence_Contains(meta.ptr(), o.ptr());
    if (r < 0) throw py::error_already_set();
    if (r == 0) membership_changed = true;
  }

  // 3. Import re-resolution and import coupling.
  StrSet import_affected;
  {
    const ImportMaps maps = build_import_maps(rel_paths);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      const bool is_changed = changed.set.contains(ordered[i]);
      if (!membership_changed && !is_changed) continue;
      bind_imports::PyRecord rec = bind_imports::read_record(records[i]);
      for (std::size_t j = 0; j < rec.imports.size(); ++j)
        bind_imports::write_outcome(rec.imports[j], resolve_import(rec.sources[j], rec.language, rec.path, maps));
      py::tuple sig = import_signature(records[i]);
      if (!is_changed) {
        py::object stored = lookup(import_sig, ordered_obj[i]);
        if (!stored || !in_section("import_sig", [&] { return seq_equal(stored, sig); }))
          import_affected.insert(ordered[i]);
      }
      set_item(import_sig, ordered_obj[i], sig);
    }
    for (const auto& [t, o] : deleted.items) discard(import_sig, o);
  }

  // 4. Name delta and cohort buckets. The changed records are converted here
  // once; the metas and the raw ancestry read the same values.
  StrSet delta, cohort_buckets;
  std::unordered_map<std::string, Json> changed_recs;
  for (const auto& [key, obj] : changed_items) {
    py::object r = get_item(pristine_by_path, obj);
    Json rec = core::py::from_python(r);
    CouplingMeta fresh = _file_coupling_meta(rec);
    if (py::object old = lookup(meta, obj)) {
      const OldMeta before = in_section("meta", [&] { return old_meta(old); });
      add_bare_symmetric(before.def_names, fresh.def_names, delta);
      add_bare_symmetric(before.member_names, fresh.member_names, delta);
      if (incremental::in_cohort_langs(before.language)) cohort_buckets.insert(incremental::cohort(before.language));
    } else {
      for (const auto& n : fresh.def_names) delta.insert(incremental::bare_name(n));
      for (const auto& n : fresh.member_names) delta.insert(incremental::bare_name(n));
    }
    if (incremental::in_cohort_langs(fresh.language)) cohort_buckets.insert(incremental::cohort(fresh.language));
    set_item(meta, obj, coupling_meta_to_python(fresh));
    changed_recs.emplace(key, std::move(rec));
  }
  for (const auto& [key, obj] : deleted.items) {
    if (py::object old = lookup(meta, obj)) {
      const OldMeta before = in_section("meta", [&] { return old_meta(old); });
      add_bare(before.def_names, delta);
      add_bare(before.member_names, delta);
      if (incremental::in_cohort_langs(before.language)) cohort_buckets.insert(incremental::cohort(before.language));
      discard(meta, obj);
    }
    discard(frag, obj);
    discard(post, obj);
  }

  // 6. Whole-set tables from every record (built before the ancestry union,
  // which orders each file's class ids by the walk order the nodes table
  // keeps).
  Json views = Json::array();
  for (const py::object& r : records) views.push_back(table_view(r));
  SymbolTables symbols = build_symbol_indexes(views);
  ModuleAliases module_aliases = build_module_aliases(views);
  NameBindings name_bindings = build_name_bindings(views);
  const ScopeOwners owners = _scope_owner_tables(views);
  const ModuleDefNames module_def_names = module_def_names_of(views);
  const ModuleDefs module_defs = module_defs_of(views);
  const IdSet ruby_paths = _ruby_paths(views);

  // 5. Raw ancestry: shares of changed files anew, then the union.
  for (const auto& [key, obj] : deleted.items) discard(ancestry_raw, obj);
  {
    PyStrings s;
    for (const auto& [key, obj] : changed_items) {
      IdSet ids;
      RawExtends share;
      _collect_raw_extends(changed_recs.at(key), ids, share);
      set_item(ancestry_raw, obj, raw_share_out(ids, share, s));
    }
  }
  IdSet class_ids;
  RawExtends raw;
  {
    std::unordered_map<std::string_view, std::size_t> node_pos;
    node_pos.reserve(symbols.nodes.size());
    std::size_t pos = 0;
    for (const auto& e : symbols.nodes) node_pos.emplace(e.key, pos++);
    for (std::size_t i = 0; i < ordered.size(); ++i)
      if (py::object share = lookup(ancestry_raw, ordered_obj[i]))
        in_section("ancestry_raw", [&] { raw_share_in(share, node_pos, class_ids, raw); });
  }

  // 7. Affected set.
  const PyMetaStore meta_store(meta, key_objects);
  const incremental::AffectedRule rule{ordered, changed.set, import_affected, cohort_buckets, meta_store};
  StrSet affected = rule(delta);

  // 8. Class ancestry with reuse.
  const NameIndexLookup class_lookup(symbols.top_level_classes_by_name);
  const NameBindingsLookup binding_lookup(name_bindings);
  const ModuleDefsTableLookup defs_lookup(module_defs);
  const BaseResolver resolve_base(class_lookup, binding_lookup, defs_lookup);
  const ClassBases prev_bases = in_section("class_bases_prev", [&] { return prev_bases_in(state); });
  ClassBases class_bases = incremental::ancestry_with_reuse(
      raw, prev_bases, [&](std::string_view text, std::string_view path) { return resolve_base(text, path); },
      [&](std::string_view path) {
        auto it = sp_by_relpath.find(std::string(path));
        return it != sp_by_relpath.end() && affected.contains(ordered[it->second]);
      },
      delta, [&] { affected = rule(delta); });
  PairSet merged_links = _merge_ancestry_links(views, class_ids, class_bases, class_lookup);
  {
    PyStrings s;
    py::dict stored;
    for (const auto& e : class_bases) {
      py::list ids;
      for (const auto& b : e.value) ids.append(s(b));
      set_item(stored, s(e.key), py::tuple(ids));
    }
    set_item(state, py::str("class_bases_prev"), stored);
  }

  // The affected records, converted once: the typed locals read them, the
  // per-file builders consume them as the copy of the pristine record.
  std::vector<std::size_t> affected_idx;
  std::vector<Json> affected_recs;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (!affected.contains(ordered[i])) continue;
    affected_idx.push_back(i);
    auto it = changed_recs.find(ordered[i]);
    if (it != changed_recs.end()) {
      affected_recs.push_back(std::move(it->second));
      changed_recs.erase(it);
    } else {
      affected_recs.push_back(core::py::from_python(records[i]));
    }
  }

  // 9. Typed locals.
  for (const auto& [key, obj] : deleted.items) discard(instance_frag, obj);
  InstanceTypes instance_of;
  {
    PyStrings s;
    std::size_t next_affected = 0;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      const Json* rec = nullptr;
      Json slim;
      if (next_affected < affected_idx.size() && affected_idx[next_affected] == i) {
        rec = &affected_recs[next_affected++];
      }
      py::object stored = rec ? py::object() : lookup(instance_frag, ordered_obj[i]);
      InstanceTypes share;
      if (!rec && !stored) {
        slim = record_keys(records[i], kInstanceKeys);
        rec = &slim;
      }
      if (rec) {
        share = _instance_types_for_file(*rec, class_lookup, IdSetLookup(ruby_paths));
        set_item(instance_frag, ordered_obj[i], instance_types_out(share, s));
      } else {
        share = in_section("instance_frag", [&] { return instance_share_in(stored); });
      }
      for (auto& scope : share) instance_of.set(scope.key, std::move(scope.value));
    }
  }

  // 10. The resolution tables.
  ResolutionTables T;
  T.nodes = std::move(symbols.nodes);
  T.top_level_by_name = std::move(symbols.top_level_by_name);
  T.members = std::move(symbols.members_by_parent_and_name);
  T.top_level_classes = std::move(symbols.top_level_classes_by_name);
  T.static_ids = std::move(symbols.static_ids);
  T.module_aliases = std::move(module_aliases);
  T.name_bindings = std::move(name_bindings);
  T.class_ids = std::move(class_ids);
  T.class_bases = std::move(class_bases);
  T.merged_links = std::move(merged_links);
  T.instance_of = std::move(instance_of);

  // 11. Fragments of the affected files.
  std::vector<incremental::FileFragment> fragments(affected_recs.size());
  {
    py::gil_scoped_release nogil;
    const BundleView view(T);
    const ScopeOwnersLookup owner_lookup(owners);
    for (std::size_t k = 0; k < affected_recs.size(); ++k)
      fragments[k] = incremental::build_file_fragment(affected_recs[k], view, module_def_names, owner_lookup);
  }
  {
    PyStrings s;
    for (std::size_t k = 0; k < affected_recs.size(); ++k) {
      incremental::FileFragment& f = fragments[k];
      py::dict d;
      d["edges"] = edge_fragment_out(f.edges, s);
      d["refs"] = refs_fragment_out(f.refs, s);
      d["external"] = core::py::to_python(f.external);
      d["defs"] = core::py::to_python(f.defs);
      d["flow"] = core::py::to_python(f.flow);
      f = incremental::FileFragment();
      const py::object& key = ordered_obj[affected_idx[k]];
      set_item(frag, key, d);
      set_item(post, key, core::py::to_python(affected_recs[k]));
      affected_recs[k] = Json();
    }
  }

  // 12. Reassembly in walk order.
  py::list files;
  py::dict edges_d, refs_d, external, defs_table, flow_table;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    py::object record = get_item(post, ordered_obj[i]);
    if (!PyDict_Check(record.ptr()))
      throw core::TypeError(in_state("post") + "a record must be a dict, not " + Py_TYPE(record.ptr())->tp_name);
    append(files, record);
    py::object f = get_item(frag, ordered_obj[i]);
    in_section("frag", [&] {
      merge_replacing(edges_d, get_item(f, "edges"));
      merge_replacing(refs_d, get_item(f, "refs"));
      merge_replacing(external, get_item(f, "external"));
      merge_defs(defs_table, get_item(f, "defs"));
      merge_replacing(flow_table, get_item(f, "flow"));
    });
  }
  py::list edges;
  in_section("frag", [&] {
    for (auto kv : edges_d) {
      check_key(kv.first, 2, "an edge key (caller, callee)");
      py::tuple key = py::reinterpret_borrow<py::tuple>(kv.first);
      py::dict e;
      e["caller"] = key[0];
      e["callee"] = key[1];
      if (!PyList_Check(kv.second.ptr()))
        throw core::TypeError(std::string("an edge's sites must be a list, not ") + Py_TYPE(kv.second.ptr())->tp_name);
      e["sites"] = kv.second;
      edges.append(e);
    }
  });
  py::list inheritance;
  {
    PyStrings s;
    for (const auto& e : T.class_bases)
      for (const auto& base : e.value) {
        if (T.merged_links.contains({e.key, base})) continue;
        py::dict row;
        row["subclass"] = s(e.key);
        row["base"] = s(base);
        inheritance.append(row);
      }
  }
  py::dict doc;
  doc["schema"] = py::int_(3);
  doc["root"] = root_arg;
  doc["files"] = files;
  doc["edges"] = edges;
  doc["references"] = in_section("frag", [&] { return reference_list(refs_d); });
  doc["inheritance"] = inheritance;
  doc["external_calls"] = external;
  doc["defs"] = defs_table;
  doc["flow"] = flow_table;
  doc["third_party"] = third_party_of(files, external);
  return doc;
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

}  // namespace terrain2
