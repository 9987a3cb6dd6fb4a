// Binding helper: the call resolution's tables of a host caller, read entry
// by entry through the resolver's lookup interfaces.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/capi.h"
#include "core/py/memo.h"
#include "terrain2/bind/resolve_values.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::resolve_values {

using core::py::get_item;
using core::py::int_arg;
using core::py::name_arg;
using core::py::truthy;

// Every membership test in these adapters goes through here: the C++ key becomes a host str and
// the container itself is asked.
inline bool holds(py::handle container, std::string_view key) { return core::py::contains(container, str_of(key)); }

// Holds a borrowed handle, so whoever builds it must keep the host mapping alive: PyTables does so
// through held_, py_resolve_callee through its own arguments. An alias's path is converted when it
// is looked up, and the pointer returned belongs to the cache, so it must not outlive this object.
struct PyAliasMap final : rs::AliasMap {
  explicit PyAliasMap(py::handle m) : map(m) {}
  bool empty() const override { return !truthy(map); }
  const std::string* find(std::string_view alias) const override {
    return cache.entry(map, alias, [](py::handle p) { return name_arg(p, "an aliased path"); });
  }
  py::handle map;
  core::py::Memo<std::string> cache;
};

// Works as PyAliasMap does, with the same borrowed handle, but an entry is converted by pair_of
// into a pair of strings.
struct PyBindingMap final : rs::BindingMap {
  explicit PyBindingMap(py::handle m) : map(m) {}
  bool empty() const override { return !truthy(map); }
  const core::StrPair* find(std::string_view local) const override {
    return cache.entry(map, local, pair_of);
  }
  py::handle map;
  core::py::Memo<core::StrPair> cache;
};

// Keeps no cache, since a membership answer needs no converted value to point to; each contains()
// asks the host container again.
struct PyLocalNames final : rs::LocalNames {
  explicit PyLocalNames(py::handle s) : names(s) {}
  bool empty() const override { return !truthy(names); }
  bool contains(std::string_view name) const override { return holds(names, name); }
  py::handle names;
};

// The resolution tables of a host caller; a null handle or None stands for
// a table that is not given.
class PyTables final : public rs::TableView {
 public:
  // Borrowed handles, null until set. Their owners are either the caller's arguments for the
  // length of the call or the objects in `keep`.
  py::handle nodes, top_level_by_name, members, top_level_classes, static_ids, class_ids, class_bases,
      instance_of, module_aliases, name_bindings;
  std::vector<py::object> keep;  // owners of the handles above, when taken from a bundle

  // Differs from parent() for a root: a node stored with None exists here, while parent() returns
  // null for it just as for an unknown id.
  bool has_node(std::string_view id) const override { return node(id) != nullptr; }
  // Two levels are unwrapped: n is null for an unknown node, and *n is empty for a node whose
  // parent is None.
  const std::string* parent(std::string_view id) const override {
    const auto* n = node(id);
    return n && *n ? &**n : nullptr;
  }
  const rs::Candidates* functions(std::string_view name) const override {
    return candidates(top_level_by_name, fn_cache_, name);
  }
  const rs::Candidates* classes(std::string_view name) const override {
    return candidates(top_level_classes, cls_cache_, name);
  }
  bool classes_empty() const override { return !truthy(top_level_classes); }
  // The host table is keyed by the tuple (parent, name), while the cache uses one joined memo_key
  // for the pair.
  const std::string* member(std::string_view parent, std::string_view name) const override {
    return member_cache_.get(core::py::memo_key(parent, name), [&]() -> std::optional<std::string> {
      if (py::object hit = lookup(members, py::make_tuple(str_of(parent), str_of(name))))
        return name_arg(hit, "a member id");
      return std::nullopt;
    });
  }
  bool statics_empty() const override { return !truthy(static_ids); }
  bool is_static(std::string_view id) const override { return holds(static_ids, id); }
  // Tells a table that was not given from one given empty, which a truth test such as
  // statics_empty() cannot do.
  bool has_class_ids() const override { return class_ids && !class_ids.is_none(); }
  bool is_class(std::string_view id) const override { return holds(class_ids, id); }
  const std::vector<std::string>* bases(std::string_view cls) const override {
    return bases_cache_.entry(class_bases, cls, [](py::handle l) { return core::py::name_items(l, "a base id"); });
  }
  bool has_instance_of() const override { return instance_of && !instance_of.is_none(); }
  // Entries are found by scope and variable together; each host item is read as a type with its
  // start and end line.
  const std::vector<rs::InstanceInterval>* intervals(std::string_view scope, std::string_view var) const override {
    return interval_cache_.entry(instance_of, scope, var, [](py::handle list) {
      return core::py::from_host<std::vector<rs::InstanceInterval>>(list, {"an interval's type", "start_line", "end_line"});
    });
  }
  // Returns a new adapter with an empty cache on each call, or null when the file has no entry; an
  // empty mapping still gives an adapter. The adapter borrows the mapping, so held_ keeps a
  // reference and the adapter must not outlive these tables.
  std::unique_ptr<rs::AliasMap> aliases_of(std::string_view file) const override {
    py::object m = lookup(module_aliases, str_of(file));
    if (!m) return nullptr;
    held_.push_back(m);
    return std::make_unique<PyAliasMap>(m);
  }
  std::unique_ptr<rs::BindingMap> bindings_of(std::string_view file) const override {
    py::object m = lookup(name_bindings, str_of(file));
    if (!m) return nullptr;
    held_.push_back(m);
    return std::make_unique<PyBindingMap>(m);
  }

 private:
  using CandidateCache = core::py::Memo<std::unique_ptr<rs::Candidates>>;
  using Parent = std::optional<std::string>;

  // A node's parent (empty: None); null when the table has no such node.
  const Parent* node(std::string_view id) const {
    // The outer optional says whether the node exists, the inner one whether it has a parent. An
    // id mapped to None gives an engaged outer value holding an empty Parent.
    return node_cache_.get(std::string(id), [&]() -> std::optional<Parent> {
      if (!nodes || nodes.is_none()) return std::nullopt;
      if (PyDict_Check(nodes.ptr())) {
        // The lookup returns a borrowed reference and null both for a missing key and for an
        // error, so the pending Python error has to be checked before null is read as absence.
        PyObject* v = PyDict_GetItemWithError(nodes.ptr(), str_of(id).ptr());
        if (!v && PyErr_Occurred()) throw py::error_already_set();
        if (!v) return std::nullopt;
        return std::make_optional(v == Py_None ? Parent() : Parent(name_arg(v, "a parent id")));
      }
      // Membership is asked first because an empty lookup result is read below as a None parent,
      // not as a missing node.
      if (!holds(nodes, id)) return std::nullopt;
      py::object p = lookup(nodes, str_of(id));
      return std::make_optional(p ? Parent(name_arg(p, "a parent id")) : Parent());
    });
  }

  // Shared by functions() and classes(), each with its own cache. The cache stores a unique_ptr,
  // so c points to that pointer and is null when the name has no entry.
  static const rs::Candidates* candidates(py::handle table, const CandidateCache& cache, std::string_view name) {
    const auto* c = cache.entry(table, name, [](py::handle list) {
      return std::make_unique<rs::Candidates>(core::py::name_items(list, "an id"));
    });
    return c ? c->get() : nullptr;
  }

  // Cache keys hold ids and names but not the table they came from, so set the handles before the
  // first lookup and leave them alone afterwards.
  core::py::Memo<Parent> node_cache_;
  CandidateCache fn_cache_, cls_cache_;
  core::py::Memo<std::string> member_cache_;
  core::py::Memo<std::vector<std::string>> bases_cache_;
  core::py::Memo<std::vector<rs::InstanceInterval>> interval_cache_;
  // Grows with each alias or binding mapping handed out and is released with the tables; mutable
  // because the lookups are const.
  mutable std::vector<py::object> held_;
};

// A host module_def_names: file path -> set of names.
class PyModuleDefNames final : public rs::ModuleDefNamesLookup {
 public:
  explicit PyModuleDefNames(py::handle t) : table_(t) {}
  // Asks the host's set for this one file directly and does not build the index.
  bool defines(std::string_view file, std::string_view name) const override {
    return holds(lookup(table_, str_of(file)), name);
  }
  std::size_t definers(std::string_view name, std::string_view family, const std::string** first) const override {
    if (!index_) {
      // The whole table, the first time a name needs it.
      index_.emplace();
      // With no table the index stays empty but present, so later calls do not try to build it
      // again.
      if (table_ && !table_.is_none())
        core::py::for_each_item(table_, [&](py::handle file, py::handle defined) {
          std::string path = name_arg(file, "a file path");
          rs::IdSet names;
          // A file whose value is None is still entered, with an empty set of names.
          if (!defined.is_none())
            for (py::handle n : defined) names.insert(name_arg(n, "a module-level name"));
          index_->set(path, std::move(names));
        });
    }
    return index_->definers(name, family, first);
  }

 private:
  // Borrowed: the host table must outlive this object.
  py::handle table_;
  mutable std::optional<rs::ModuleDefNames> index_;
};

}  // namespace terrain2::bind::resolve_values
