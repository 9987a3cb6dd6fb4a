// Bindings of cross-file resolution: symbol tables, import evidence, class
// ancestry, inheritance and instance types.
//
// The caller's FileRecords are converted to JSON values, reading only the
// keys these passes use, and the C++ tables come back as the host's dicts,
// lists, tuples and sets. Operations that fill or change a caller's tables
// change those very objects. Where an operation reads a caller's table
// lookup by lookup (the base resolver, the class chain, the owner search),
// the table is read through a small adaptor, never converted whole.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/dict.h"
#include "core/py/strings.h"
#include "terrain2/bind/values.h"

#include "core/errors.h"
#include "core/py/bridge.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/evidence.h"
#include "terrain2/resolve/instance_types.h"
#include "terrain2/resolve/symbols.h"

namespace py = pybind11;
using core::Json;

namespace terrain2 {

namespace {

using core::py::append;
using core::py::lookup;
using core::py::name_arg;
using core::py::PyStrings;
using core::py::records_in;
using core::py::set_item;
using core::py::str_of;
using bind_values::instance_types_out;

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
    if (set.is_none()) return false;
    py::str key(path.data(), path.size());
    const int r = PySequence_Contains(set.ptr(), key.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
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
    if (PyAnySet_Check(seen.ptr())) {
      if (PySet_Add(seen.ptr(), c.ptr()) != 0) throw py::error_already_set();
    } else {
      seen.attr("add")(c);
    }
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

void add(py::handle set, py::handle v) {
  if (PyAnySet_Check(set.ptr())) {
    if (PySet_Add(set.ptr(), v.ptr()) != 0) throw py::error_already_set();
  } else {
    set.attr("add")(v);
  }
}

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
    for (const auto& id : e.value) {
      py::object v = s(id);
      const int r = PySequence_Contains(list.ptr(), v.ptr());
      if (r < 0) throw py::error_already_set();
      if (r == 0) append(list, v);
    }
  }
}

}  // namespace

void bind_resolve(py::module_& m) {
  // ---- symbol tables ----
  m.def(
      "build_symbol_indexes",
      [](py::handle results) {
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
      },
      py::arg("results"),
      "(nodes, top_level_by_name, members_by_parent_and_name, top_level_classes_by_name, static_ids) over "
      "the records, C++ out-of-line members associated with their owners.");

  m.def(
      "_index_file_symbols",
      [](py::handle f, py::handle nodes, py::handle top_level_by_name, py::handle members_by_parent_and_name,
         py::handle top_level_classes_by_name, py::handle static_ids) {
        const Json rec = core::py::record_keys(f, kSymbolKeys);
        SymbolTables t;
        keeping_partial([&] { _index_file_symbols(rec, t); },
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
      },
      py::arg("f"), py::arg("nodes"), py::arg("top_level_by_name"), py::arg("members_by_parent_and_name"),
      py::arg("top_level_classes_by_name"), py::arg("static_ids"),
      "Adds one record's entries to the five tables given.");

  m.def(
      "_associate_cpp_out_of_line",
      [](py::handle results, py::handle nodes, py::handle members_by_parent_and_name,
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
      },
      py::arg("results"), py::arg("nodes"), py::arg("members_by_parent_and_name"), py::arg("top_level_classes"),
      "Re-parents each C++ Owner::m definition under its owner class and makes it the owner's member m.");

  m.def(
      "_resolve_cpp_owner",
      [](py::handle name, py::handle file_path, py::handle include_files, py::handle top_level_classes) {
        const std::string n = name_arg(name, "name"), path = name_arg(file_path, "file_path");
        const PyPathLookup includes(include_files);
        const PyClassLookup classes(top_level_classes);
        const auto owner = _resolve_cpp_owner(n, path, includes, classes);
        return owner ? py::object(py::str(*owner)) : py::object(py::none());
      },
      py::arg("name"), py::arg("file_path"), py::arg("include_files"), py::arg("top_level_classes"),
      "The owner class id of an out-of-line definition, or None when the evidence singles none out.");

  // ---- import evidence ----
  m.def(
      "build_module_aliases",
      [](py::handle results) {
        const Json recs = records_in(results, kEvidenceKeys);
        ModuleAliases t;
        {
          py::gil_scoped_release nogil;
          t = build_module_aliases(recs);
        }
        PyStrings s;
        py::dict out;
        for (const auto& f : t) {
          py::dict inner;
          for (const auto& a : f.value) set_item(inner, s(a.key), s(a.value));
          set_item(out, s(f.key), inner);
        }
        return out;
      },
      py::arg("results"), "File path -> {alias: imported file path}, from imports resolved to one file.");

  m.def(
      "build_name_bindings",
      [](py::handle results) {
        const Json recs = records_in(results, kEvidenceKeys);
        NameBindings t;
        {
          py::gil_scoped_release nogil;
          t = build_name_bindings(recs);
        }
        PyStrings s;
        py::dict out;
        for (const auto& f : t) {
          py::dict inner;
          for (const auto& b : f.value) set_item(inner, s(b.key), py::make_tuple(s(b.value.first), s(b.value.second)));
          set_item(out, s(f.key), inner);
        }
        return out;
      },
      py::arg("results"),
      "File path -> {local name: (imported file path, imported name)}, from imports resolved to one file.");

  // ---- ancestry ----
  m.def(
      "_collect_raw_extends",
      [](py::handle f, py::handle class_ids, py::handle raw) {
        const Json rec = core::py::record_keys(f, {"path", "structure"});
        IdSet ids;
        RawExtends share;
        keeping_partial([&] { _collect_raw_extends(rec, ids, share); },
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
                            for (const auto& t : e.value.texts) {
                              py::object v = s(t);
                              const int r = PySequence_Contains(texts.ptr(), v.ptr());
                              if (r < 0) throw py::error_already_set();
                              if (r == 0) append(texts, v);
                            }
                          }
                        });
      },
      py::arg("f"), py::arg("class_ids"), py::arg("raw"),
      "Adds one record's class ids and each class's (file path, declared base texts) to the containers.");

  m.def(
      "_make_ancestry_resolver",
      [](py::object top_level_classes, py::object name_bindings, py::object module_defs) {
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
      },
      py::arg("top_level_classes"), py::arg("name_bindings"), py::arg("module_defs"),
      "resolve_base(name, file_path) over the three tables, read at each call.");

  m.def(
      "build_class_ancestry",
      [](py::handle results, py::handle top_level_classes, py::handle name_bindings) {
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
      },
      py::arg("results"), py::arg("top_level_classes"), py::arg("name_bindings"),
      "(class_ids, class_bases, merged_links) over the records.");

  m.def(
      "_resolve_on_class_chain",
      [](py::object cls_id, py::object method, py::handle class_bases, py::handle members, py::handle seen) {
        PyChain g{class_bases, members, seen, method};
        py::object hit = walk_class_chain(g, cls_id, std::string_view());
        return hit ? hit : py::object(py::none());
      },
      py::arg("cls_id"), py::arg("method"), py::arg("class_bases"), py::arg("members"), py::arg("seen"),
      "The first member named method on the class or its ancestors (own class first, bases depth-first "
      "left to right), or None; seen receives every class visited.");

  m.def(
      "_merge_ancestry_links",
      [](py::handle results, py::handle class_ids, py::handle class_bases, py::handle top_level_classes) {
        const Json recs = records_in(results, {"path", "language", "_impl_types"});
        const IdSet ids = id_set_in(class_ids);
        ClassBases bases = class_bases_in(class_bases);
        std::vector<std::size_t> had;
        had.reserve(bases.size());
        for (const auto& e : bases) had.push_back(e.value.size());
        const PyClassLookup classes(top_level_classes);
        const PairSet links = _merge_ancestry_links(recs, ids, bases, classes);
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
      },
      py::arg("results"), py::arg("class_ids"), py::arg("class_bases"), py::arg("top_level_classes"),
      "Links reopened Ruby declarations and orphan Rust impl blocks through class_bases (in place); returns "
      "the link pairs.");

  m.def(
      "build_inheritance_edges",
      [](py::handle results) {
        const Json recs = records_in(results, kInheritanceKeys);
        Json rows;
        {
          py::gil_scoped_release nogil;
          rows = build_inheritance_edges(recs);
        }
        return core::py::to_python(rows);
      },
      py::arg("results"), "The map's inheritance rows {subclass, base}, merged-declaration links left out.");

  // ---- instance types ----
  m.def(
      "_ctor_type_name",
      [](py::handle rhs) -> py::object {
        const auto name = _ctor_type_name(name_arg(rhs, "rhs"));
        return name ? py::object(py::str(*name)) : py::object(py::none());
      },
      py::arg("rhs"), "The type name a construction text builds, or None.");

  m.def(
      "_ruby_paths",
      [](py::handle results) {
        const Json recs = records_in(results, {"path", "language"});
        PyStrings s;
        return id_set_out(_ruby_paths(recs), s);
      },
      py::arg("results"), "The paths of the Ruby records.");

  m.def(
      "_instance_types_for_file",
      [](py::handle r, py::handle top_level_classes, py::handle ruby_paths) {
        const Json rec = core::py::record_keys(r, kInstanceKeys);
        const PyClassLookup classes(top_level_classes);
        const PyPathLookup ruby(ruby_paths);
        PyStrings s;
        return instance_types_out(_instance_types_for_file(rec, classes, ruby), s);
      },
      py::arg("r"), py::arg("top_level_classes"), py::arg("ruby_paths"),
      "One record's share of the instance-type table: scope id -> variable -> intervals.");

  m.def(
      "infer_instance_types",
      [](py::handle results, py::handle top_level_classes) {
        const Json recs = records_in(results, kInstanceKeys);
        const NameIndex classes = name_index_in(top_level_classes);
        InstanceTypes t;
        {
          py::gil_scoped_release nogil;
          t = infer_instance_types(recs, classes);
        }
        PyStrings s;
        return instance_types_out(t, s);
      },
      py::arg("results"), py::arg("top_level_classes"),
      "Scope id -> variable -> the line intervals over which it holds an instance of a known class.");
}

}  // namespace terrain2
