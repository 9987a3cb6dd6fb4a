// Bindings of cross-file resolution: symbol tables, import evidence, class
// ancestry, inheritance, instance types, call resolution, call edges and
// references.
//
// The caller's FileRecords are converted to JSON values, reading only the
// keys these passes use, and the C++ tables come back as the host's dicts,
// lists, tuples and sets. Operations that fill or change a caller's tables
// change those very objects: the marks onto its call records (also those set
// before a failure), the removal of `mentions` from its records. Where an
// operation reads a caller's table lookup by lookup (the base resolver, the
// class chain, the owner search, the per-call and per-file entry points), the
// table is read through a small adaptor, never converted whole, so that an
// incremental caller pays for what one file looks up.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/strings.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/values.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/evidence.h"
#include "terrain2/resolve/instance_types.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/symbols.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;
using core::Json;

namespace terrain2::bind {

namespace {

using core::py::add;
using core::py::append;
using core::py::append_missing;
using core::py::get_item;
using core::py::int_arg;
using core::py::lookup;
using core::py::name_arg;
using core::py::PyStrings;
using core::py::records_in;
using core::py::set_item;
using core::py::str_of;
using core::py::truthy;
using bind_values::edge_fragment_out;
using bind_values::instance_types_out;
using bind_values::refs_fragment_out;

// ---- host values in ----




constexpr std::initializer_list<const char*> kSymbolKeys = {"path", "language", "structure", "imports",
                                                           "_static_fns", "_impl_types"};
constexpr std::initializer_list<const char*> kEvidenceKeys = {"path", "language", "imports"};
constexpr std::initializer_list<const char*> kAncestryKeys = {"path", "language", "structure", "_scope_defs",
                                                             "_impl_types"};
constexpr std::initializer_list<const char*> kInheritanceKeys = {
    "path", "language", "structure", "imports", "_static_fns", "_impl_types", "_scope_defs"};
constexpr std::initializer_list<const char*> kInstanceKeys = {"path", "language", "_scope_defs", "_recv_scopes"};

NameIndex name_index_in(py::handle table) {
  NameIndex out;
  for (auto kv : core::py::dict_or_empty_arg(table, "top_level_classes")) {
    IdList& ids = out[name_arg(kv.first, "a table key")];
    if (!kv.second.is_none())
      for (py::handle id : kv.second) ids.push_back(name_arg(id, "an id"));
  }
  return out;
}

NameBindings name_bindings_in(py::handle table) {
  NameBindings out;
  for (auto kv : core::py::dict_or_empty_arg(table, "name_bindings")) {
    auto& inner = out[name_arg(kv.first, "a file path")];
    if (kv.second.is_none()) continue;
    for (auto b : core::py::dict_or_empty_arg(kv.second, "a file's name bindings")) {
      const auto pair = core::py::name_items(b.second, "a binding part");
      if (pair.size() != 2) throw core::ValueError("a name binding must be a (file, name) pair");
      inner.set(name_arg(b.first, "a local name"), StrPair{pair[0], pair[1]});
    }
  }
  return out;
}

ClassBases class_bases_in(py::handle table) {
  ClassBases out;
  for (auto kv : core::py::dict_or_empty_arg(table, "class_bases"))
    out.set(name_arg(kv.first, "a class id"), core::py::name_items(kv.second, "a base id"));
  return out;
}

// A host set's iteration order changes from run to run: its ids are taken
// in sorted order so that what depends on the order stays repeatable.
IdSet id_set_in(py::handle ids) {
  std::vector<std::string> all = core::py::name_items(ids, "an id");
  if (PyAnySet_Check(ids.ptr())) std::sort(all.begin(), all.end());
  IdSet out;
  for (const auto& id : all) out.insert(id);
  return out;
}

// ---- lookups over the caller's own tables ----

struct PyClassLookup final : ClassLookup {
  explicit PyClassLookup(py::handle t) : table(t) {}
  const std::vector<std::string>* candidates(std::string_view name) const override {
    auto it = cache.find(std::string(name));
    if (it == cache.end()) {
      std::optional<std::vector<std::string>> v;
      if (py::object list = lookup(table, str_of(name))) v = core::py::name_items(list, "an id");
      it = cache.emplace(std::string(name), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  py::handle table;
  mutable std::unordered_map<std::string, std::optional<std::vector<std::string>>> cache;
};

struct PyBindingLookup final : BindingLookup {
  explicit PyBindingLookup(py::handle t) : table(t) {}
  const StrPair* binding(std::string_view file, std::string_view local) const override {
    std::string key = std::string(file) + '\0' + std::string(local);
    auto it = cache.find(key);
    if (it == cache.end()) {
      std::optional<StrPair> v;
      if (py::object inner = lookup(table, str_of(file)))
        if (py::object pair = lookup(inner, str_of(local))) {
          const auto parts = core::py::name_items(pair, "a binding part");
          if (parts.size() != 2) throw core::ValueError("a name binding must be a (file, name) pair");
          v = StrPair{parts[0], parts[1]};
        }
      it = cache.emplace(std::move(key), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  py::handle table;
  mutable std::unordered_map<std::string, std::optional<StrPair>> cache;
};

struct PyModuleDefsLookup final : ModuleDefsLookup {
  explicit PyModuleDefsLookup(py::handle t) : table(t) {}
  const Json* entries(std::string_view file, std::string_view name) const override {
    std::string key = std::string(file) + '\0' + std::string(name);
    auto it = cache.find(key);
    if (it == cache.end()) {
      std::optional<Json> v;
      if (py::object inner = lookup(table, str_of(file)))
        if (py::object list = lookup(inner, str_of(name))) v = core::py::from_python(list);
      it = cache.emplace(std::move(key), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  py::handle table;
  mutable std::unordered_map<std::string, std::optional<Json>> cache;
};

struct PyPathLookup final : PathLookup {
  explicit PyPathLookup(py::handle s) : set(s) {}
  bool contains(std::string_view path) const override {
    return !set.is_none() && core::py::contains(set, core::py::str_of(path));
  }
  py::handle set;
};

// The class chain over the caller's tables; ids stay host objects.
struct PyChain {
  using Id = py::object;
  using Result = py::object;
  py::handle bases, members, seen;
  py::object method;

  bool visit(const py::object& c) {
    const int r = PySequence_Contains(seen.ptr(), c.ptr());
    if (r < 0) throw py::error_already_set();
    if (r == 1) return false;
    add(seen, c);
    return true;
  }
  py::object member(const py::object& c, std::string_view) const {
    py::object hit = lookup(members, py::make_tuple(c, method));
    if (hit && PyObject_IsTrue(hit.ptr()) == 1) return hit;
    return py::object();
  }
  void push_bases(const py::object& c, std::vector<py::object>& stack) const {
    py::object list = lookup(bases, c);
    if (!list) return;
    std::vector<py::object> items;
    for (py::handle b : list) items.push_back(py::reinterpret_borrow<py::object>(b));
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(*it);
  }
};

// ---- host values out ----

py::object opt_str(PyStrings& s, const std::optional<std::string>& v) { return v ? s(*v) : py::none(); }

py::dict nodes_out(const NodeTable& t, PyStrings& s) {
  py::dict d;
  for (const auto& e : t) set_item(d, s(e.key), opt_str(s, e.value));
  return d;
}

py::dict name_index_out(const NameIndex& t, PyStrings& s) {
  py::dict d;
  for (const auto& e : t) {
    py::list l(e.value.size());
    std::size_t i = 0;
    for (const auto& id : e.value) PyList_SET_ITEM(l.ptr(), i++, s(id).release().ptr());
    set_item(d, s(e.key), l);
  }
  return d;
}

py::dict members_out(const MemberTable& t, PyStrings& s) {
  py::dict d;
  for (const auto& e : t) set_item(d, py::make_tuple(s(e.key.first), s(e.key.second)), s(e.value));
  return d;
}

py::set id_set_out(const IdSet& t, PyStrings& s) {
  py::set out;
  for (const auto& id : t) add(out, s(id));
  return out;
}

py::set pair_set_out(const PairSet& t, PyStrings& s) {
  py::set out;
  for (const auto& p : t) add(out, py::make_tuple(s(p.first), s(p.second)));
  return out;
}

py::list str_list_out(const std::vector<std::string>& v, PyStrings& s) {
  py::list l(v.size());
  std::size_t i = 0;
  for (const auto& x : v) PyList_SET_ITEM(l.ptr(), i++, s(x).release().ptr());
  return l;
}

py::dict class_bases_out(const ClassBases& t, PyStrings& s) {
  py::dict d;
  for (const auto& e : t) set_item(d, s(e.key), str_list_out(e.value, s));
  return d;
}

py::dict module_aliases_out(const ModuleAliases& t, PyStrings& s) {
  py::dict out;
  for (const auto& f : t) {
    py::dict inner;
    for (const auto& a : f.value) set_item(inner, s(a.key), s(a.value));
    set_item(out, s(f.key), inner);
  }
  return out;
}

py::dict name_bindings_out(const NameBindings& t, PyStrings& s) {
  py::dict out;
  for (const auto& f : t) {
    py::dict inner;
    for (const auto& b : f.value) set_item(inner, s(b.key), py::make_tuple(s(b.value.first), s(b.value.second)));
    set_item(out, s(f.key), inner);
  }
  return out;
}

// Runs `compute`, then `apply` with whatever it produced, then raises what
// `compute` raised: entries made before a failure stay in the caller's tables.
template <class Compute, class Apply>
void keeping_partial(Compute&& compute, Apply&& apply) {
  std::exception_ptr err;
  try {
    compute();
  } catch (...) {
    err = std::current_exception();
  }
  apply();
  if (err) std::rethrow_exception(err);
}

// Appends each id of `ids` missing from the list under `name` (created when
// absent) in the caller's name table.
void merge_name_index(py::handle table, const NameIndex& add_from, PyStrings& s) {
  for (const auto& e : add_from) {
    py::object key = s(e.key);
    py::object list = lookup(table, key);
    if (!list) {
      list = py::list();
      set_item(table, key, list);
    }
    for (const auto& id : e.value) append_missing(list, s(id));
  }
}

}  // namespace

namespace {

auto py_build_symbol_indexes(py::handle results) {
  const Json recs = records_in(results, kSymbolKeys);
  SymbolTables t;
  {
    py::gil_scoped_release nogil;
    t = build_symbol_indexes(recs);
  }
  PyStrings s(t.nodes.size() + t.top_level_by_name.size() + t.members_by_parent_and_name.size());
  return py::make_tuple(nodes_out(t.nodes, s), name_index_out(t.top_level_by_name, s),
                        members_out(t.members_by_parent_and_name, s),
                        name_index_out(t.top_level_classes_by_name, s), id_set_out(t.static_ids, s));
}

auto py_index_file_symbols(py::handle f, py::handle nodes, py::handle top_level_by_name, py::handle members_by_parent_and_name,
         py::handle top_level_classes_by_name, py::handle static_ids) {
  const Json rec = core::py::record_keys(f, kSymbolKeys);
  SymbolTables t;
  keeping_partial([&] { index_file_symbols(rec, t); },
                  [&] {
                    PyStrings s;
                    for (const auto& e : t.nodes) set_item(nodes, s(e.key), opt_str(s, e.value));
                    merge_name_index(top_level_by_name, t.top_level_by_name, s);
                    for (const auto& e : t.members_by_parent_and_name)
                      set_item(members_by_parent_and_name, py::make_tuple(s(e.key.first), s(e.key.second)),
                               s(e.value));
                    merge_name_index(top_level_classes_by_name, t.top_level_classes_by_name, s);
                    for (const auto& id : t.static_ids) add(static_ids, s(id));
                  });
}

auto py_associate_cpp_out_of_line(py::handle results, py::handle nodes, py::handle members_by_parent_and_name,
         py::handle top_level_classes) {
  const Json recs = records_in(results, {"path", "language", "structure", "imports"});
  const PyClassLookup classes(top_level_classes);
  PyStrings s;
  for_each_cpp_out_of_line(recs, classes,
                           [&](const std::string& def_id, const std::string& owner_id,
                               const std::string& member) {
                             py::str d(def_id), o(owner_id);
                             set_item(nodes, d, o);
                             set_item(members_by_parent_and_name, py::make_tuple(o, py::str(member)), d);
                           });
}

auto py_resolve_cpp_owner(py::handle name, py::handle file_path, py::handle include_files, py::handle top_level_classes) {
  const std::string n = name_arg(name, "name"), path = name_arg(file_path, "file_path");
  const PyPathLookup includes(include_files);
  const PyClassLookup classes(top_level_classes);
  const auto owner = resolve_cpp_owner(n, path, includes, classes);
  return owner ? py::object(py::str(*owner)) : py::object(py::none());
}

auto py_build_module_aliases(py::handle results) {
  const Json recs = records_in(results, kEvidenceKeys);
  ModuleAliases t;
  {
    py::gil_scoped_release nogil;
    t = build_module_aliases(recs);
  }
  PyStrings s;
  return module_aliases_out(t, s);
}

auto py_build_name_bindings(py::handle results) {
  const Json recs = records_in(results, kEvidenceKeys);
  NameBindings t;
  {
    py::gil_scoped_release nogil;
    t = build_name_bindings(recs);
  }
  PyStrings s;
  return name_bindings_out(t, s);
}

auto py_collect_raw_extends(py::handle f, py::handle class_ids, py::handle raw) {
  const Json rec = core::py::record_keys(f, {"path", "structure"});
  IdSet ids;
  RawExtends share;
  keeping_partial([&] { collect_raw_extends(rec, ids, share); },
                  [&] {
                    PyStrings s;
                    for (const auto& id : ids) add(class_ids, s(id));
                    for (const auto& e : share) {
                      py::object key = s(e.key);
                      py::object have = lookup(raw, key);
                      if (!have) {
                        set_item(raw, key, py::make_tuple(s(e.value.path), str_list_out(e.value.texts, s)));
                        continue;
                      }
                      py::object texts = have[py::int_(1)];
                      for (const auto& t : e.value.texts) append_missing(texts, s(t));
                    }
                  });
}

auto py_make_ancestry_resolver(py::object top_level_classes, py::object name_bindings, py::object module_defs) {
  return py::cpp_function(
      [top_level_classes, name_bindings, module_defs](py::handle name, py::handle file_path) -> py::object {
        const std::string text = name.is_none() ? std::string() : name_arg(name, "name");
        const std::string path = name_arg(file_path, "file_path");
        const PyClassLookup classes(top_level_classes);
        const PyBindingLookup bindings(name_bindings);
        const PyModuleDefsLookup defs(module_defs);
        const auto id = BaseResolver(classes, bindings, defs)(text, path);
        return id ? py::object(py::str(*id)) : py::object(py::none());
      },
      py::name("resolve_base"), py::arg("name"), py::arg("file_path"),
      py::doc("The class id one declared base text of a class in file_path resolves to, or None."));
}

auto py_build_class_ancestry(py::handle results, py::handle top_level_classes, py::handle name_bindings) {
  const Json recs = records_in(results, kAncestryKeys);
  const NameIndex classes = name_index_in(top_level_classes);
  const NameBindings bindings = name_bindings_in(name_bindings);
  ClassAncestry a;
  {
    py::gil_scoped_release nogil;
    a = build_class_ancestry(recs, classes, bindings);
  }
  PyStrings s;
  return py::make_tuple(id_set_out(a.class_ids, s), class_bases_out(a.class_bases, s),
                        pair_set_out(a.merged_links, s));
}

auto py_resolve_on_class_chain(py::object cls_id, py::object method, py::handle class_bases, py::handle members, py::handle seen) {
  PyChain g{class_bases, members, seen, method};
  py::object hit = walk_class_chain(g, cls_id, std::string_view());
  return hit ? hit : py::object(py::none());
}

auto py_merge_ancestry_links(py::handle results, py::handle class_ids, py::handle class_bases, py::handle top_level_classes) {
  const Json recs = records_in(results, {"path", "language", "_impl_types"});
  const IdSet ids = id_set_in(class_ids);
  ClassBases bases = class_bases_in(class_bases);
  std::vector<std::size_t> had;
  had.reserve(bases.size());
  for (const auto& e : bases) had.push_back(e.value.size());
  const PyClassLookup classes(top_level_classes);
  const PairSet links = merge_ancestry_links(recs, ids, bases, classes);
  PyStrings s;
  std::size_t i = 0;
  for (const auto& e : bases) {
    if (i < had.size()) {
      const std::size_t from = had[i++];
      if (e.value.size() == from) continue;
      py::object list = lookup(class_bases, s(e.key));
      for (std::size_t k = from; k < e.value.size(); ++k) append(list, s(e.value[k]));
    } else {
      set_item(class_bases, s(e.key), str_list_out(e.value, s));
    }
  }
  return pair_set_out(links, s);
}

auto py_build_inheritance_edges(py::handle results) {
  const Json recs = records_in(results, kInheritanceKeys);
  Json rows;
  {
    py::gil_scoped_release nogil;
    rows = build_inheritance_edges(recs);
  }
  return core::py::to_python(rows);
}

auto py_ctor_type_name(py::handle rhs) -> py::object {
  const auto name = ctor_type_name(name_arg(rhs, "rhs"));
  return name ? py::object(py::str(*name)) : py::object(py::none());
}

auto py_ruby_paths(py::handle results) {
  const Json recs = records_in(results, {"path", "language"});
  PyStrings s;
  return id_set_out(ruby_paths_in(recs), s);
}

auto py_instance_types_for_file(py::handle r, py::handle top_level_classes, py::handle ruby_paths) {
  const Json rec = core::py::record_keys(r, kInstanceKeys);
  const PyClassLookup classes(top_level_classes);
  const PyPathLookup ruby(ruby_paths);
  PyStrings s;
  return instance_types_out(instance_types_for_file(rec, classes, ruby), s);
}

auto py_infer_instance_types(py::handle results, py::handle top_level_classes) {
  const Json recs = records_in(results, kInstanceKeys);
  const NameIndex classes = name_index_in(top_level_classes);
  InstanceTypes t;
  {
    py::gil_scoped_release nogil;
    t = infer_instance_types(recs, classes);
  }
  PyStrings s;
  return instance_types_out(t, s);
}

}  // namespace

static void def_resolve(py::module_& m) {
  // ---- symbol tables ----
  m.def(
      "build_symbol_indexes",
      &py_build_symbol_indexes,
      py::arg("results"),
      "(nodes, top_level_by_name, members_by_parent_and_name, top_level_classes_by_name, static_ids) over "
      "the records, C++ out-of-line members associated with their owners.");

  m.def(
      "_index_file_symbols",
      &py_index_file_symbols,
      py::arg("f"), py::arg("nodes"), py::arg("top_level_by_name"), py::arg("members_by_parent_and_name"),
      py::arg("top_level_classes_by_name"), py::arg("static_ids"),
      "Adds one record's entries to the five tables given.");

  m.def(
      "_associate_cpp_out_of_line",
      &py_associate_cpp_out_of_line,
      py::arg("results"), py::arg("nodes"), py::arg("members_by_parent_and_name"), py::arg("top_level_classes"),
      "Re-parents each C++ Owner::m definition under its owner class and makes it the owner's member m.");

  m.def(
      "_resolve_cpp_owner",
      &py_resolve_cpp_owner,
      py::arg("name"), py::arg("file_path"), py::arg("include_files"), py::arg("top_level_classes"),
      "The owner class id of an out-of-line definition, or None when the evidence singles none out.");

  // ---- import evidence ----
}

static void def_imports_evidence(py::module_& m) {
  m.def(
      "build_module_aliases",
      &py_build_module_aliases,
      py::arg("results"), "File path -> {alias: imported file path}, from imports resolved to one file.");

  m.def(
      "build_name_bindings",
      &py_build_name_bindings,
      py::arg("results"),
      "File path -> {local name: (imported file path, imported name)}, from imports resolved to one file.");

  // ---- ancestry ----
}

static void def_ancestry(py::module_& m) {
  m.def(
      "_collect_raw_extends",
      &py_collect_raw_extends,
      py::arg("f"), py::arg("class_ids"), py::arg("raw"),
      "Adds one record's class ids and each class's (file path, declared base texts) to the containers.");

  m.def(
      "_make_ancestry_resolver",
      &py_make_ancestry_resolver,
      py::arg("top_level_classes"), py::arg("name_bindings"), py::arg("module_defs"),
      "resolve_base(name, file_path) over the three tables, read at each call.");

  m.def(
      "build_class_ancestry",
      &py_build_class_ancestry,
      py::arg("results"), py::arg("top_level_classes"), py::arg("name_bindings"),
      "(class_ids, class_bases, merged_links) over the records.");

  m.def(
      "_resolve_on_class_chain",
      &py_resolve_on_class_chain,
      py::arg("cls_id"), py::arg("method"), py::arg("class_bases"), py::arg("members"), py::arg("seen"),
      "The first member named method on the class or its ancestors (own class first, bases depth-first "
      "left to right), or None; seen receives every class visited.");

  m.def(
      "_merge_ancestry_links",
      &py_merge_ancestry_links,
      py::arg("results"), py::arg("class_ids"), py::arg("class_bases"), py::arg("top_level_classes"),
      "Links reopened Ruby declarations and orphan Rust impl blocks through class_bases (in place); returns "
      "the link pairs.");

  m.def(
      "build_inheritance_edges",
      &py_build_inheritance_edges,
      py::arg("results"), "The map's inheritance rows {subclass, base}, merged-declaration links left out.");

  // ---- instance types ----
}

static void def_instance_types(py::module_& m) {
  m.def(
      "_ctor_type_name",
      &py_ctor_type_name,
      py::arg("rhs"), "The type name a construction text builds, or None.");

  m.def(
      "_ruby_paths",
      &py_ruby_paths,
      py::arg("results"), "The paths of the Ruby records.");

  m.def(
      "_instance_types_for_file",
      &py_instance_types_for_file,
      py::arg("r"), py::arg("top_level_classes"), py::arg("ruby_paths"),
      "One record's share of the instance-type table: scope id -> variable -> intervals.");

  m.def(
      "infer_instance_types",
      &py_infer_instance_types,
      py::arg("results"), py::arg("top_level_classes"),
      "Scope id -> variable -> the line intervals over which it holds an instance of a known class.");
}

namespace {

// ---- call resolution: host values in ----

bool holds(py::handle container, std::string_view key) { return core::py::contains(container, str_of(key)); }

StrPair pair_of(py::handle v) {
  const auto parts = core::py::name_items(v, "a binding part");
  if (parts.size() != 2) throw core::ValueError("a name binding must be a (file, name) pair");
  return {parts[0], parts[1]};
}

constexpr std::initializer_list<const char*> kTableKeys = {"path",         "language",   "structure",  "imports",
                                                          "_scope_defs",  "_recv_scopes", "_static_fns",
                                                          "_impl_types"};
constexpr std::initializer_list<const char*> kEdgeKeys = {"path",         "language",     "structure",
                                                         "imports",      "_scope_defs",  "_recv_scopes",
                                                         "_static_fns",  "_impl_types",  "calls"};

// ---- a caller's own tables ----

struct PyAliasMap final : AliasMap {
  explicit PyAliasMap(py::handle m) : map(m) {}
  bool empty() const override { return !truthy(map); }
  const std::string* find(std::string_view alias) const override {
    auto it = cache.find(std::string(alias));
    if (it == cache.end()) {
      std::optional<std::string> v;
      if (py::object p = lookup(map, str_of(alias))) v = name_arg(p, "an aliased path");
      it = cache.emplace(std::string(alias), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  py::handle map;
  mutable std::unordered_map<std::string, std::optional<std::string>> cache;
};

struct PyBindingMap final : BindingMap {
  explicit PyBindingMap(py::handle m) : map(m) {}
  bool empty() const override { return !truthy(map); }
  const StrPair* find(std::string_view local) const override {
    auto it = cache.find(std::string(local));
    if (it == cache.end()) {
      std::optional<StrPair> v;
      if (py::object p = lookup(map, str_of(local))) v = pair_of(p);
      it = cache.emplace(std::string(local), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  py::handle map;
  mutable std::unordered_map<std::string, std::optional<StrPair>> cache;
};

struct PyLocalNames final : LocalNames {
  explicit PyLocalNames(py::handle s) : names(s) {}
  bool empty() const override { return !truthy(names); }
  bool contains(std::string_view name) const override { return holds(names, name); }
  py::handle names;
};

// The resolution tables of a host caller; a null handle or None stands for
// a table that is not given.
class PyTables final : public TableView {
 public:
  py::handle nodes, top_level_by_name, members, top_level_classes, static_ids, class_ids, class_bases,
      instance_of, module_aliases, name_bindings;
  std::vector<py::object> keep;  // owners of the handles above, when taken from a bundle

  bool has_node(std::string_view id) const override { return node(id).present; }
  const std::string* parent(std::string_view id) const override {
    const Node& n = node(id);
    return n.parent ? &*n.parent : nullptr;
  }
  const Candidates* functions(std::string_view name) const override {
    return candidates(top_level_by_name, fn_cache_, name);
  }
  const Candidates* classes(std::string_view name) const override {
    return candidates(top_level_classes, cls_cache_, name);
  }
  bool classes_empty() const override { return !truthy(top_level_classes); }
  const std::string* member(std::string_view parent, std::string_view name) const override {
    std::string key = std::string(parent) + '\0' + std::string(name);
    auto it = member_cache_.find(key);
    if (it == member_cache_.end()) {
      std::optional<std::string> v;
      if (py::object hit = lookup(members, py::make_tuple(str_of(parent), str_of(name))))
        v = name_arg(hit, "a member id");
      it = member_cache_.emplace(std::move(key), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  bool statics_empty() const override { return !truthy(static_ids); }
  bool is_static(std::string_view id) const override { return holds(static_ids, id); }
  bool has_class_ids() const override { return class_ids && !class_ids.is_none(); }
  bool is_class(std::string_view id) const override { return holds(class_ids, id); }
  const std::vector<std::string>* bases(std::string_view cls) const override {
    auto it = bases_cache_.find(std::string(cls));
    if (it == bases_cache_.end()) {
      std::optional<std::vector<std::string>> v;
      if (py::object list = lookup(class_bases, str_of(cls))) v = core::py::name_items(list, "a base id");
      it = bases_cache_.emplace(std::string(cls), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  bool has_instance_of() const override { return instance_of && !instance_of.is_none(); }
  const std::vector<InstanceInterval>* intervals(std::string_view scope, std::string_view var) const override {
    std::string key = std::string(scope) + '\0' + std::string(var);
    auto it = interval_cache_.find(key);
    if (it == interval_cache_.end()) {
      std::optional<std::vector<InstanceInterval>> v;
      if (py::object vars = lookup(instance_of, str_of(scope)))
        if (py::object list = lookup(vars, str_of(var))) {
          v.emplace();
          for (py::handle iv : list) {
            InstanceInterval out;
            out.type = name_arg(get_item(iv, "type"), "an interval's type");
            out.start_line = int_arg(get_item(iv, "start_line"), "start_line");
            py::object end = get_item(iv, "end_line");
            if (!end.is_none()) out.end_line = int_arg(end, "end_line");
            v->push_back(std::move(out));
          }
        }
      it = interval_cache_.emplace(std::move(key), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  std::unique_ptr<AliasMap> aliases_of(std::string_view file) const override {
    py::object m = lookup(module_aliases, str_of(file));
    if (!m) return nullptr;
    held_.push_back(m);
    return std::make_unique<PyAliasMap>(m);
  }
  std::unique_ptr<BindingMap> bindings_of(std::string_view file) const override {
    py::object m = lookup(name_bindings, str_of(file));
    if (!m) return nullptr;
    held_.push_back(m);
    return std::make_unique<PyBindingMap>(m);
  }

 private:
  struct Node {
    bool present = false;
    std::optional<std::string> parent;
  };
  using CandidateCache = std::unordered_map<std::string, std::unique_ptr<Candidates>>;

  const Node& node(std::string_view id) const {
    auto it = node_cache_.find(std::string(id));
    if (it == node_cache_.end()) {
      Node n;
      if (nodes && !nodes.is_none()) {
        py::str key = str_of(id);
        if (PyDict_Check(nodes.ptr())) {
          PyObject* v = PyDict_GetItemWithError(nodes.ptr(), key.ptr());
          if (!v && PyErr_Occurred()) throw py::error_already_set();
          n.present = v != nullptr;
          if (v && v != Py_None) n.parent = name_arg(v, "a parent id");
        } else {
          n.present = holds(nodes, id);
          if (n.present)
            if (py::object p = lookup(nodes, key)) n.parent = name_arg(p, "a parent id");
        }
      }
      it = node_cache_.emplace(std::string(id), std::move(n)).first;
    }
    return it->second;
  }

  static const Candidates* candidates(py::handle table, CandidateCache& cache, std::string_view name) {
    auto it = cache.find(std::string(name));
    if (it == cache.end()) {
      std::unique_ptr<Candidates> c;
      if (py::object list = lookup(table, str_of(name))) c = std::make_unique<Candidates>(core::py::name_items(list, "an id"));
      it = cache.emplace(std::string(name), std::move(c)).first;
    }
    return it->second.get();
  }

  mutable std::unordered_map<std::string, Node> node_cache_;
  mutable CandidateCache fn_cache_, cls_cache_;
  mutable std::unordered_map<std::string, std::optional<std::string>> member_cache_;
  mutable std::unordered_map<std::string, std::optional<std::vector<std::string>>> bases_cache_;
  mutable std::unordered_map<std::string, std::optional<std::vector<InstanceInterval>>> interval_cache_;
  mutable std::vector<py::object> held_;
};

// A host module_def_names: file path -> set of names.
class PyModuleDefNames final : public ModuleDefNamesLookup {
 public:
  explicit PyModuleDefNames(py::handle t) : table_(t) {}
  bool defines(std::string_view file, std::string_view name) const override {
    return holds(lookup(table_, str_of(file)), name);
  }
  std::size_t definers(std::string_view name, std::string_view family, const std::string** first) const override {
    if (!index_) {
      // The whole table, the first time a name needs it.
      index_.emplace();
      if (table_ && !table_.is_none())
        for (py::handle kv : table_.attr("items")()) {
          py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
          std::string path = name_arg(pair[0], "a file path");
          IdSet names;
          if (!pair[1].is_none())
            for (py::handle n : pair[1]) names.insert(name_arg(n, "a module-level name"));
          index_->set(path, std::move(names));
        }
    }
    return index_->definers(name, family, first);
  }

 private:
  py::handle table_;
  mutable std::optional<ModuleDefNames> index_;
};

// ---- host values out ----

py::dict bundle_out(const ResolutionTables& T) {
  PyStrings s;
  py::dict nodes = nodes_out(T.nodes, s);
  py::dict members = members_out(T.members, s);
  py::dict aliases = module_aliases_out(T.module_aliases, s);
  py::dict bindings = name_bindings_out(T.name_bindings, s);
  py::dict bases = class_bases_out(T.class_bases, s);
  py::set links = pair_set_out(T.merged_links, s);
  py::dict instance_of = bind_values::instance_types_out(T.instance_of, s);

  py::dict out;
  out["nodes"] = nodes;
  out["top_level_by_name"] = name_index_out(T.top_level_by_name, s);
  out["members"] = members;
  out["top_level_classes"] = name_index_out(T.top_level_classes, s);
  out["static_ids"] = id_set_out(T.static_ids, s);
  out["module_aliases"] = aliases;
  out["name_bindings"] = bindings;
  out["class_ids"] = id_set_out(T.class_ids, s);
  out["class_bases"] = bases;
  out["merged_links"] = links;
  out["instance_of"] = instance_of;
  return out;
}

// Writes the marks onto the caller's call records.
void apply_marks(py::handle record, const std::vector<CallMark>& marks) {
  if (marks.empty()) return;
  py::object calls = get_item(record, "calls");
  for (const CallMark& m : marks) {
    py::object call = calls[py::int_(m.index)];
    if (m.ambiguous.is_null())
      set_item(call, py::str("resolved"), py::bool_(true));
    else
      set_item(call, py::str("ambiguous"), core::py::to_python(m.ambiguous));
  }
}

// Removes `mentions` from the caller's record; the removed list, as JSON.
std::optional<Json> pop_mentions(py::handle record) {
  if (!PyDict_Check(record.ptr()))
    throw core::TypeError(std::string("a record must be a dict, not ") + Py_TYPE(record.ptr())->tp_name);
  PyObject* v = PyDict_GetItemString(record.ptr(), "mentions");
  if (!v) return std::nullopt;
  auto keep = py::reinterpret_borrow<py::object>(v);
  if (PyDict_DelItemString(record.ptr(), "mentions") != 0) throw py::error_already_set();
  return core::py::from_python(keep);
}

// Adds each record's `mentions` to its JSON value, in record order; a value
// that does not convert stops there, with `err` set. How many records are
// complete.
std::size_t mentions_in(py::handle results, Json& recs, std::exception_ptr& err) {
  std::size_t i = 0;
  for (py::handle r : results) {
    if (PyDict_Check(r.ptr()))
      if (PyObject* v = PyDict_GetItemString(r.ptr(), "mentions")) {
        try {
          recs[i]["mentions"] = core::py::from_python(v);
        } catch (...) {
          err = std::current_exception();
          return i;
        }
      }
    ++i;
  }
  return i;
}

// Removes `mentions` from the first `count` of the caller's records: those
// whose JSON value gave them up, and one past the JSON values that hold
// them (a record whose mentions did not convert).
void drop_taken_mentions(py::handle results, const Json& recs, std::size_t count) {
  std::size_t i = 0;
  for (py::handle r : results) {
    if (i >= count) break;
    const Json& j = recs[i++];
    const bool taken = !j.is_object() || !j.contains("mentions");
    if (!taken || !PyDict_Check(r.ptr())) continue;
    if (PyDict_GetItemString(r.ptr(), "mentions") && PyDict_DelItemString(r.ptr(), "mentions") != 0)
      throw py::error_already_set();
  }
}

// Reads the named tables of the caller's bundle into `t` (a missing key
// raises KeyError); `t` holds a reference to each.
void bundle_in(py::handle T, std::initializer_list<const char*> keys, PyTables& t) {
  for (const char* k : keys) {
    py::object v = get_item(T, k);
    t.keep.push_back(v);
    const std::string_view key = k;
    py::handle h = v;
    if (key == "nodes") t.nodes = h;
    else if (key == "top_level_by_name") t.top_level_by_name = h;
    else if (key == "members") t.members = h;
    else if (key == "top_level_classes") t.top_level_classes = h;
    else if (key == "static_ids") t.static_ids = h;
    else if (key == "module_aliases") t.module_aliases = h;
    else if (key == "name_bindings") t.name_bindings = h;
    else if (key == "class_ids") t.class_ids = h;
    else if (key == "class_bases") t.class_bases = h;
    else if (key == "instance_of") t.instance_of = h;
  }
}

}  // namespace

namespace {

auto py_resolve_callee(py::handle callee, py::handle file_path, py::handle caller_id, py::handle nodes,
         py::handle top_level_by_name, py::handle members_by_parent_and_name, py::handle module_aliases,
         py::handle top_level_classes, py::handle name_bindings, py::handle class_ids, py::handle class_bases,
         py::handle line, py::handle instance_of, py::handle language, py::handle ambiguous_out,
         py::handle static_ids, py::handle caller_locals) -> py::object {
  const std::string callee_s = name_arg(callee, "callee"), path = name_arg(file_path, "file_path"),
                    caller = name_arg(caller_id, "caller_id"), lang = name_arg(language, "language");
  PyTables t;
  t.nodes = nodes;
  t.top_level_by_name = top_level_by_name;
  t.members = members_by_parent_and_name;
  t.top_level_classes = top_level_classes;
  t.static_ids = static_ids;
  t.class_ids = class_ids;
  t.class_bases = class_bases;
  t.instance_of = instance_of;
  const PyAliasMap aliases(module_aliases);
  const PyBindingMap bindings(name_bindings);
  const PyLocalNames locals(caller_locals);
  std::vector<std::string> contested;
  CalleeQuery q;
  q.callee = callee_s;
  q.file_path = path;
  q.caller_id = caller;
  q.module_aliases = module_aliases.is_none() ? nullptr : &aliases;
  q.name_bindings = name_bindings.is_none() ? nullptr : &bindings;
  if (!line.is_none()) q.line = int_arg(line, "line");
  q.language = lang;
  q.ambiguous_out = ambiguous_out.is_none() ? nullptr : &contested;
  q.caller_locals = caller_locals.is_none() ? nullptr : &locals;
  const std::string* hit = resolve_callee(q, t);
  for (const auto& id : contested) append(ambiguous_out, py::str(id));
  return hit ? py::object(py::str(*hit)) : py::object(py::none());
}

auto py_call_tables(py::handle results) {
  const Json recs = records_in(results, kTableKeys);
  ResolutionTables T;
  {
    py::gil_scoped_release nogil;
    T = call_tables(recs);
  }
  return bundle_out(T);
}

auto py_resolve_calls_for_file(py::handle f, py::handle T) {
  PyTables t;
  bundle_in(T, {"nodes", "top_level_by_name", "members", "top_level_classes", "static_ids", "module_aliases",
                "name_bindings", "class_ids", "class_bases", "instance_of"},
            t);
  if (!PyDict_Check(f.ptr()))
    throw core::TypeError(std::string("a record must be a dict, not ") + Py_TYPE(f.ptr())->tp_name);
  py::list one;
  one.append(f);
  Json rec = std::move(records_in(one, {"path", "language", "imports", "calls", "_scope_defs"})[0]);
  std::vector<CallMark> marks;
  EdgeFragment frag;
  keeping_partial([&] { frag = resolve_calls_for_file(rec, t, &marks); }, [&] { apply_marks(f, marks); });
  PyStrings s;
  return edge_fragment_out(frag, s);
}

auto py_resolve_call_edges(py::handle results) {
  Json recs = records_in(results, kEdgeKeys);
  std::vector<std::vector<CallMark>> marks;
  Json edges;
  std::exception_ptr err;
  {
    py::gil_scoped_release nogil;
    try {
      edges = resolve_call_edges(recs, &marks);
    } catch (...) {
      err = std::current_exception();
    }
  }
  std::size_t i = 0;
  for (py::handle r : results) {
    if (i >= marks.size()) break;
    apply_marks(r, marks[i++]);
  }
  if (err) std::rethrow_exception(err);
  return core::py::to_python(edges);
}

auto py_resolve_references_for_file(py::handle f, py::handle T, py::handle module_def_names) {
  PyTables t;
  bundle_in(T, {"nodes", "top_level_by_name", "top_level_classes", "module_aliases", "name_bindings"}, t);
  const std::string path = name_arg(get_item(f, "path"), "path");
  Json rec = core::py::record_keys(f, {"language", "imports"});
  rec["path"] = path;
  if (auto mentions = pop_mentions(f)) rec["mentions"] = std::move(*mentions);
  const PyModuleDefNames defs(module_def_names);
  PyStrings s;
  return refs_fragment_out(resolve_references_for_file(rec, t, defs), s);
}

auto py_resolve_references(py::handle results) {
  Json recs = records_in(results, kTableKeys);
  std::exception_ptr convert_err, err;
  const std::size_t count = mentions_in(results, recs, convert_err);
  Json refs;
  core::py::nogil([&] {
    try {
      refs = resolve_references(recs, count);
    } catch (...) {
      err = std::current_exception();
    }
  });
  // The record whose mentions did not convert gives them up once its path
  // reads, as if its turn had come.
  bool drop_next = false;
  if (!err && convert_err) {
    try {
      records::need_str(recs[count], "path");
      drop_next = true;
      err = convert_err;
    } catch (...) {
      err = std::current_exception();
    }
  }
  drop_taken_mentions(results, recs, drop_next ? count + 1 : count);
  if (err) std::rethrow_exception(err);
  return core::py::to_python(refs);
}

}  // namespace

static void def_resolve_calls(py::module_& m) {
  m.def(
      "resolve_callee",
      &py_resolve_callee,
      py::arg("callee"), py::arg("file_path"), py::arg("caller_id"), py::arg("nodes"), py::arg("top_level_by_name"),
      py::arg("members_by_parent_and_name"), py::arg("module_aliases") = py::none(),
      py::arg("top_level_classes") = py::none(), py::arg("name_bindings") = py::none(),
      py::arg("class_ids") = py::none(), py::arg("class_bases") = py::none(), py::arg("line") = py::none(),
      py::arg("instance_of") = py::none(), py::arg("language") = "", py::arg("ambiguous_out") = py::none(),
      py::arg("static_ids") = py::none(), py::arg("caller_locals") = py::none(),
      "The id of the function, method or class the call reaches on evidence, or None; contested candidates "
      "are appended to ambiguous_out.");

  m.def(
      "_call_tables",
      &py_call_tables,
      py::arg("results"), "The resolution tables bundle over every record of the run.");

  m.def(
      "_resolve_calls_for_file",
      &py_resolve_calls_for_file,
      py::arg("f"), py::arg("T"),
      "Resolves one record's calls against the bundle, marks its call records (resolved, or the sorted "
      "ambiguous candidates) and returns {(caller id, callee id): [call sites]}.");

  m.def(
      "resolve_call_edges",
      &py_resolve_call_edges,
      py::arg("results"),
      "The map's call edges [{caller, callee, sites}]; marks every record's call records in place.");

  m.def(
      "_resolve_references_for_file",
      &py_resolve_references_for_file,
      py::arg("f"), py::arg("T"), py::arg("module_def_names"),
      "Removes the record's mentions and returns {(scope id, symbol id, kind): [lines]} of those that "
      "resolve on evidence.");

  m.def(
      "resolve_references",
      &py_resolve_references,
      py::arg("results"),
      "The map's references [{scope, symbol, kind, sites}]; removes every record's mentions.");
}

void bind_resolve(py::module_& m) {
  def_resolve(m);
  def_imports_evidence(m);
  def_ancestry(m);
  def_instance_types(m);
  def_resolve_calls(m);
}

}  // namespace terrain2::bind
