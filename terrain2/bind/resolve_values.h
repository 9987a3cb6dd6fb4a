// Binding helpers of cross-file resolution: its C++ tables as the host's
// dicts, lists, tuples and sets and back, and the lookups that read a
// caller's own tables entry by entry (never converted whole, so that an
// incremental caller pays for what one file looks up).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/memo.h"
#include "core/py/strings.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/bind/layer.h"
#include "terrain2/bind/values.h"

namespace terrain2::bind::resolve_values {

namespace py = pybind11;
using core::Json;
using core::py::PyStrings;
using core::py::add;
using core::py::lookup;
using core::py::str_of;

// ---- host values in ----

rs::NameIndex name_index_in(py::handle table);
rs::NameBindings name_bindings_in(py::handle table);
rs::ClassBases class_bases_in(py::handle table);
// A host set's iteration order changes from run to run: its ids are taken
// in sorted order so that what depends on the order stays repeatable.
rs::IdSet id_set_in(py::handle ids);
// A (file, name) pair.
core::StrPair pair_of(py::handle v);

// ---- host values out (the tables themselves: core/py/tables.h) ----

// Appends each id of `add_from` missing from the list under its name
// (created when absent) in the caller's name table.
void merge_name_index(py::handle table, const rs::NameIndex& add_from, PyStrings& s);

// ---- lookups over the caller's own tables ----

struct PyClassLookup final : rs::ClassLookup {
  explicit PyClassLookup(py::handle t) : table(t) {}
  const std::vector<std::string>* candidates(std::string_view name) const override {
    return cache.entry(table, name, [](py::handle list) { return core::py::name_items(list, "an id"); });
  }
  py::handle table;
  core::py::Memo<std::vector<std::string>> cache;
};

struct PyBindingLookup final : rs::BindingLookup {
  explicit PyBindingLookup(py::handle t) : table(t) {}
  const core::StrPair* binding(std::string_view file, std::string_view local) const override {
    return cache.entry(table, file, local, pair_of);
  }
  py::handle table;
  core::py::Memo<core::StrPair> cache;
};

struct PyModuleDefsLookup final : rs::ModuleDefsLookup {
  explicit PyModuleDefsLookup(py::handle t) : table(t) {}
  const Json* entries(std::string_view file, std::string_view name) const override {
    return cache.entry(table, file, name, [](py::handle list) { return core::py::from_python(list); });
  }
  py::handle table;
  core::py::Memo<Json> cache;
};

struct PyPathLookup final : rs::PathLookup {
  explicit PyPathLookup(py::handle s) : set(s) {}
  bool contains(std::string_view path) const override;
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

}  // namespace terrain2::bind::resolve_values
