#include "terrain2/bind/map_sections.h"

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/capi.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/bind/state_reads.h"
#include "terrain2/resolve/references.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::host_values {

namespace {

using assemble::FragmentShape;
using core::py::Key;
using core::py::check_str_tuple;
using core::py::dict_set;
using core::py::fast_items;
using core::py::find_item;
using core::py::for_each_entry;
using core::py::list_copy;
using core::py::name_arg;
using core::py::new_list;
using core::py::steal;
using core::py::truthy;
using core::py::wrong_type;
using state_reads::in_section;

struct Keys {
  std::array<Key, assemble::kTables> tables{Key("edges"), Key("refs"), Key("external"), Key("defs"), Key("flow")};
  Key imports{"imports"}, resolved{"resolved"}, intent{"local_intent"}, source{"source"}, path{"path"}, kind{"kind"},
      name{"name"}, caller{"caller"}, callee{"callee"}, sites{"sites"}, scope{"scope"}, symbol{"symbol"};
};

// Made once with the GIL held, kept for the process.
const Keys& keys() {
  static const Keys* k = new Keys();
  return *k;
}

constexpr const char* kTableWhat[] = {"an edges fragment", "a refs fragment", "an external fragment", "a defs fragment",
                                      "a flow fragment"};

py::object borrow(PyObject* o) { return py::reinterpret_borrow<py::object>(o); }

// Adds a mark; once one cannot be added the file stays unwatched.
template <class Mark>
void watch(HostFile& f, Mark&& mark) {
  if (f.watched) f.watched = mark(f.watch);
}

// {caller, callee, sites}: the sites are the fragment's list.
void read_edges(PyObject* table, const Keys& k, FragmentShape& shape, HostFile& f) {
  for_each_entry(table, [&](PyObject* key, PyObject* sites) {
    check_str_tuple(key, 2, "an edge key (caller, callee)");
    if (!PyList_Check(sites)) wrong_type(sites, "an edge's sites", "a list");
    py::object row = steal(PyDict_New());
    dict_set(row.ptr(), k.caller.ptr(), PyTuple_GET_ITEM(key, 0));
    dict_set(row.ptr(), k.callee.ptr(), PyTuple_GET_ITEM(key, 1));
    dict_set(row.ptr(), k.sites.ptr(), sites);
    watch(f, [&](Watch& w) { return w.dict(row.ptr()); });
    shape.edges.push_back({name_arg(PyTuple_GET_ITEM(key, 0), "a caller id"), name_arg(PyTuple_GET_ITEM(key, 1), "a callee id")});
    f.entries[assemble::kEdges].emplace_back(borrow(key), std::move(row));
  });
}

// {scope, symbol, kind, sites}: the sites are the distinct lines, ascending,
// in a new list.
void read_refs(PyObject* table, const Keys& k, FragmentShape& shape, HostFile& f) {
  py::object hold;
  std::vector<PyObject*> items;
  for_each_entry(table, [&](PyObject* key, PyObject* lines) {
    check_str_tuple(key, 3, "a reference key (scope, symbol, kind)");
    std::vector<std::int64_t> sites;
    for (PyObject* l : fast_items(lines, hold, items)) {
      if (!PyLong_Check(l)) wrong_type(l, "a reference line", "int");
      const long long v = PyLong_AsLongLong(l);
      if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
      sites.push_back(v);
    }
    rs::distinct_lines(sites);
    py::list list = new_list(sites.size());
    for (std::size_t j = 0; j < sites.size(); ++j)
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(j), steal(PyLong_FromLongLong(sites[j])).release().ptr());
    py::object row = steal(PyDict_New());
    dict_set(row.ptr(), k.scope.ptr(), PyTuple_GET_ITEM(key, 0));
    dict_set(row.ptr(), k.symbol.ptr(), PyTuple_GET_ITEM(key, 1));
    dict_set(row.ptr(), k.kind.ptr(), PyTuple_GET_ITEM(key, 2));
    dict_set(row.ptr(), k.sites.ptr(), list.ptr());
    watch(f, [&](Watch& w) { return w.dict(row.ptr()) && w.list(list.ptr()); });
    shape.refs.push_back({rs::StrTriple{name_arg(PyTuple_GET_ITEM(key, 0), "a scope id"),
                                    name_arg(PyTuple_GET_ITEM(key, 1), "a symbol id"),
                                    name_arg(PyTuple_GET_ITEM(key, 2), "a reference kind")},
                          std::move(sites)});
    f.entries[assemble::kRefs].emplace_back(borrow(key), std::move(row));
  });
}

// The fragment's lists; what the library surface reads of their entries.
void read_external(PyObject* table, const Keys& k, FragmentShape& shape, HostFile& f) {
  py::object hold;
  std::vector<PyObject*> items;
  for_each_entry(table, [&](PyObject* scope, PyObject* entries) {
    FragmentShape::External ext{name_arg(scope, "a scope id"), {}};
    watch(f, [&](Watch& w) { return w.list(entries); });
    for (PyObject* e : fast_items(entries, hold, items)) {
      if (!PyDict_Check(e)) wrong_type(e, "a record", "a dict");
      watch(f, [&](Watch& w) { return w.dict(e); });
      PyObject* name = find_item(e, k.name.ptr());
      if (!name) continue;
      assemble::SurfaceCall c;
      if (PyObject* kind = find_item(e, k.kind.ptr()); kind && PyUnicode_Check(kind)) c.kind = name_arg(kind, "kind");
      if (!assemble::surface_skips_kind(c.kind)) c.name = name_arg(name, "name");
      ext.calls.push_back(std::move(c));
    }
    shape.external.push_back(std::move(ext));
    f.entries[assemble::kExternal].emplace_back(borrow(scope), borrow(entries));
  });
}

// Each scope made for the map: its own dict, each name's list copied.
void read_defs(PyObject* table, FragmentShape& shape, HostFile& f) {
  for_each_entry(table, [&](PyObject* scope, PyObject* names) {
    if (!PyDict_Check(names)) wrong_type(names, "a defs scope", "a dict");
    FragmentShape::Scope s{name_arg(scope, "a scope id"), {}};
    watch(f, [&](Watch& w) { return w.dict(names); });
    py::object made = steal(PyDict_Copy(names));
    std::vector<py::object> lists;
    for_each_entry(names, [&](PyObject* name, PyObject* list) {
      s.names.push_back(name_arg(name, "a defs name"));
      py::object copy = list_copy(list);
      dict_set(made.ptr(), name, copy.ptr());
      lists.push_back(std::move(copy));
    });
    watch(f, [&](Watch& w) { return w.dict(made.ptr()); });
    for (const auto& l : lists) watch(f, [&](Watch& w) { return w.list(l.ptr()); });
    shape.defs.push_back(std::move(s));
    f.entries[assemble::kDefs].emplace_back(borrow(scope), std::move(made));
  });
}

void read_flow(PyObject* table, FragmentShape& shape, HostFile& f) {
  for_each_entry(table, [&](PyObject* scope, PyObject* lines) {
    shape.flow.push_back(name_arg(scope, "a scope id"));
    f.entries[assemble::kFlow].emplace_back(borrow(scope), borrow(lines));
  });
}

// The post record's imports without resolved files, as the library surface
// reads them.
void read_imports(PyObject* post, const Keys& k, FragmentShape& shape, HostFile& f) {
  PyObject* imports = find_item(post, k.imports.ptr());
  if (!imports || imports == Py_None) return;
  if (!PyList_Check(imports) && !PyTuple_Check(imports)) wrong_type(imports, "imports", "a list");
  watch(f, [&](Watch& w) { return w.list(imports); });
  py::object hold;
  std::vector<PyObject*> items;
  for (PyObject* imp : fast_items(imports, hold, items)) {
    if (!PyDict_Check(imp)) wrong_type(imp, "a record", "a dict");
    watch(f, [&](Watch& w) { return w.dict(imp); });
    if (PyObject* resolved = find_item(imp, k.resolved.ptr())) {
      watch(f, [&](Watch& w) { return w.truth(resolved); });
      if (truthy(resolved)) continue;
    }
    PyObject* intent = find_item(imp, k.intent.ptr());
    if (intent) watch(f, [&](Watch& w) { return w.truth(intent); });
    assemble::SurfaceImport u;
    u.local_intent = intent && truthy(intent);
    PyObject* source = find_item(imp, k.source.ptr());
    if (!source) throw core::KeyError("'source'");
    u.source = name_arg(source, "source");
    if (u.local_intent) {
      PyObject* path = find_item(post, k.path.ptr());
      if (!path) throw core::KeyError("'path'");
      u.path = name_arg(path, "path");
    }
    shape.unresolved.push_back(std::move(u));
  }
}

}  // namespace

FragmentShape read_fragment(PyObject* frag_section, PyObject* post_section, PyObject* key, HostFile& f) {
  const Keys& k = keys();
  py::object post = core::py::get_item(post_section, key);
  if (!PyDict_Check(post.ptr()))
    throw core::TypeError(state_reads::in_state("post") + "a record must be a dict, not " + Py_TYPE(post.ptr())->tp_name);
  py::object frag = core::py::get_item(frag_section, key);
  f = HostFile();
  f.frag = frag;
  f.post = post;
  watch(f, [&](Watch& w) { return w.dict(frag.ptr()); });
  FragmentShape shape;
  in_section("frag", [&] {
    std::array<py::object, assemble::kTables> table;
    for (std::size_t t = 0; t < assemble::kTables; ++t) {
      table[t] = core::py::get_item(frag, k.tables[t]);
      if (!PyDict_Check(table[t].ptr())) wrong_type(table[t].ptr(), kTableWhat[t], "a dict");
      watch(f, [&](Watch& w) { return w.dict(table[t].ptr()); });
    }
    read_edges(table[assemble::kEdges].ptr(), k, shape, f);
    read_refs(table[assemble::kRefs].ptr(), k, shape, f);
    read_external(table[assemble::kExternal].ptr(), k, shape, f);
    read_defs(table[assemble::kDefs].ptr(), shape, f);
    read_flow(table[assemble::kFlow].ptr(), shape, f);
  });
  watch(f, [&](Watch& w) { return w.dict(post.ptr()); });
  in_section("post", [&] { read_imports(post.ptr(), k, shape, f); });
  return shape;
}

}  // namespace terrain2::bind::host_values
