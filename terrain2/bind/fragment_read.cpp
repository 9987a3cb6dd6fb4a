/*
 * Reads one file's fragment (its edges, refs, external, defs and flow tables) and its post record
 * into a FragmentShape of C++ names and lines, and fills a HostFile with the matching Python
 * entries and with watch marks on objects it read. There are two routes to the same result.
 * read_fragment does it all in one pass and explains bad input in its errors, while plain_shape
 * builds only the shape, giving up with NotPlain on unusual objects, and host_entries then adds
 * the Python side. host_entries pairs reference lines with keys by position, so both halves must
 * walk the same unchanged dicts. A rule changed in one route has to change in the other.
 */
#include "terrain2/bind/map_sections.h"

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/capi.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/plain_reads.h"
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

// The tables array is indexed by the table constants (kEdges, kRefs and so on), so its order must
// agree with theirs and with kTableWhat and kTableNames.
struct Keys {
  std::array<Key, assemble::kTables> tables{Key("edges"), Key("refs"), Key("external"), Key("defs"), Key("flow")};
  Key imports{"imports"}, resolved{"resolved"}, intent{"local_intent"}, source{"source"}, path{"path"}, kind{"kind"},
      name{"name"}, caller{"caller"}, callee{"callee"}, sites{"sites"}, scope{"scope"}, symbol{"symbol"};
};

// Made once with the GIL held, kept for the process.
const Keys& keys() {
  // Held through a pointer that is not deleted: a static object would be destroyed at process
  // exit, when the interpreter its keys belong to may already be gone.
  static const Keys* k = new Keys();
  return *k;
}

// The wording for type errors, indexed by table number.
constexpr const char* kTableWhat[] = {"an edges fragment", "a refs fragment", "an external fragment", "a defs fragment",
                                      "a flow fragment"};

// Takes a new reference, so an entry stays alive even if the dict it came from drops it.
py::object borrow(PyObject* o) { return py::reinterpret_borrow<py::object>(o); }

// Adds a mark; once one cannot be added the file stays unwatched.
template <class Mark>
void watch(HostFile& f, Mark&& mark) {
  // The mark is passed as a callable, so after one failure the later ones are not even attempted.
  if (f.watched) f.watched = mark(f.watch);
}

// An edge's host entry, {caller, callee, sites}, the sites the fragment's list.
void add_edge_entry(PyObject* key, PyObject* sites, const Keys& k, HostFile& f) {
  // The key must already be known to be a tuple of two, because PyTuple_GET_ITEM checks nothing.
  // The sites list is shared with the fragment and not copied, so a change to it shows in both.
  py::object row = steal(PyDict_New());
  dict_set(row.ptr(), k.caller.ptr(), PyTuple_GET_ITEM(key, 0));
  dict_set(row.ptr(), k.callee.ptr(), PyTuple_GET_ITEM(key, 1));
  dict_set(row.ptr(), k.sites.ptr(), sites);
  watch(f, [&](Watch& w) { return w.dict(row.ptr()); });
  f.entries[assemble::kEdges].emplace_back(borrow(key), std::move(row));
}

// A reference's host entry, {scope, symbol, kind, sites}, the sites a new list.
void add_ref_entry(PyObject* key, const std::vector<std::int64_t>& sites, const Keys& k, HostFile& f) {
  // PyList_SET_ITEM takes over the reference it is given, hence the release(). The new list has
  // empty slots until the loop ends, so nothing else may see it before then.
  py::list list = new_list(sites.size());
  for (std::size_t j = 0; j < sites.size(); ++j)
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(j), steal(PyLong_FromLongLong(sites[j])).release().ptr());
  py::object row = steal(PyDict_New());
  dict_set(row.ptr(), k.scope.ptr(), PyTuple_GET_ITEM(key, 0));
  dict_set(row.ptr(), k.symbol.ptr(), PyTuple_GET_ITEM(key, 1));
  dict_set(row.ptr(), k.kind.ptr(), PyTuple_GET_ITEM(key, 2));
  dict_set(row.ptr(), k.sites.ptr(), list.ptr());
  // Both the row and its list were made here, so both are marked.
  watch(f, [&](Watch& w) { return w.dict(row.ptr()) && w.list(list.ptr()); });
  f.entries[assemble::kRefs].emplace_back(borrow(key), std::move(row));
}

// {caller, callee, sites}: the sites are the fragment's list.
void read_edges(PyObject* table, const Keys& k, FragmentShape& shape, HostFile& f) {
  // The key's form is checked before its parts are taken out. The shape and the host entries grow
  // by one in the same step, so position i means the same edge in both.
  for_each_entry(table, [&](PyObject* key, PyObject* sites) {
    check_str_tuple(key, 2, "an edge key (caller, callee)");
    if (!PyList_Check(sites)) wrong_type(sites, "an edge's sites", "a list");
    shape.edges.push_back({name_arg(PyTuple_GET_ITEM(key, 0), "a caller id"), name_arg(PyTuple_GET_ITEM(key, 1), "a callee id")});
    add_edge_entry(key, sites, k, f);
  });
}

// {scope, symbol, kind, sites}: the sites are the distinct lines, ascending,
// in a new list.
void read_refs(PyObject* table, const Keys& k, FragmentShape& shape, HostFile& f) {
  // Storage that fast_items reuses for every reference, so the items of one key must be used up
  // before the next key is read.
  py::object hold;
  std::vector<PyObject*> items;
  for_each_entry(table, [&](PyObject* key, PyObject* lines) {
    check_str_tuple(key, 3, "a reference key (scope, symbol, kind)");
    std::vector<std::int64_t> sites;
    for (PyObject* l : fast_items(lines, hold, items)) {
      if (!PyLong_Check(l)) wrong_type(l, "a reference line", "int");
      const long long v = PyLong_AsLongLong(l);
      // The value -1 is also a legal int, so only a pending exception tells a failure. An int
      // outside 64 bits, such as 2**63, ends here.
      if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
      sites.push_back(v);
    }
    // Done before the host entry is made so that both sides get the same lines: 7, 3, 7 becomes 3,
    // 7 in the shape and in the host list. The vector is moved into the shape only after the entry
    // has copied it.
    rs::distinct_lines(sites);
    add_ref_entry(key, sites, k, f);
    shape.refs.push_back({rs::StrTriple{name_arg(PyTuple_GET_ITEM(key, 0), "a scope id"),
                                    name_arg(PyTuple_GET_ITEM(key, 1), "a symbol id"),
                                    name_arg(PyTuple_GET_ITEM(key, 2), "a reference kind")},
                          std::move(sites)});
  });
}

// The fragment's lists; what the library surface reads of their entries.
void read_external(PyObject* table, const Keys& k, FragmentShape& shape, HostFile& f) {
  py::object hold;
  std::vector<PyObject*> items;
  for_each_entry(table, [&](PyObject* scope, PyObject* entries) {
    FragmentShape::External ext{name_arg(scope, "a scope id"), {}};
    // The list is marked before its items are read, and each dict below is marked even if it adds
    // no call to the shape.
    watch(f, [&](Watch& w) { return w.list(entries); });
    for (PyObject* e : fast_items(entries, hold, items)) {
      if (!PyDict_Check(e)) wrong_type(e, "a record", "a dict");
      watch(f, [&](Watch& w) { return w.dict(e); });
      PyObject* name = find_item(e, k.name.ptr());
      // An entry without a name adds nothing to the shape but remains in the host list, which is
      // passed on whole.
      if (!name) continue;
      assemble::SurfaceCall c;
      // A kind that is missing or not a str leaves c.kind as it was made, and the entry still
      // counts.
      if (PyObject* kind = find_item(e, k.kind.ptr()); kind && PyUnicode_Check(kind)) c.kind = name_arg(kind, "kind");
      // For a skipped kind the name is not read, so an odd name there raises no error. The call is
      // still recorded, with its name left unset.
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
    // The dict copy is shallow and still points at the fragment's lists. The loop replaces each
    // value with a copy, so edits to the map's scope do not reach the fragment. It iterates over
    // the original, so writing to the copy does not disturb it.
    py::object made = steal(PyDict_Copy(names));
    std::vector<py::object> lists;
    for_each_entry(names, [&](PyObject* name, PyObject* list) {
      s.names.push_back(name_arg(name, "a defs name"));
      py::object copy = list_copy(list);
      dict_set(made.ptr(), name, copy.ptr());
      lists.push_back(std::move(copy));
    });
    // The copy is marked once all its lists are in place.
    watch(f, [&](Watch& w) { return w.dict(made.ptr()); });
    for (const auto& l : lists) watch(f, [&](Watch& w) { return w.list(l.ptr()); });
    shape.defs.push_back(std::move(s));
    f.entries[assemble::kDefs].emplace_back(borrow(scope), std::move(made));
  });
}

// Only the scope id goes into the shape. The lines are handed on as they are, shared with the
// fragment and not checked.
void read_flow(PyObject* table, FragmentShape& shape, HostFile& f) {
  for_each_entry(table, [&](PyObject* scope, PyObject* lines) {
    shape.flow.push_back(name_arg(scope, "a scope id"));
    f.entries[assemble::kFlow].emplace_back(borrow(scope), borrow(lines));
  });
}

// The post record's imports without resolved files, as the library surface
// reads them.
void read_imports(PyObject* post, const Keys& k, FragmentShape& shape, HostFile& f) {
  // Missing imports and imports of None both mean that there is nothing unresolved.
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
      // Marked before the skip, because the truth of this value decides whether the import counts
      // at all.
      watch(f, [&](Watch& w) { return w.truth(resolved); });
      if (truthy(resolved)) continue;
    }
    PyObject* intent = find_item(imp, k.intent.ptr());
    if (intent) watch(f, [&](Watch& w) { return w.truth(intent); });
    assemble::SurfaceImport u;
    // A missing local_intent counts as false.
    u.local_intent = intent && truthy(intent);
    PyObject* source = find_item(imp, k.source.ptr());
    // The text carries quotes because Python's own KeyError shows the missing key that way.
    if (!source) throw core::KeyError("'source'");
    u.source = name_arg(source, "source");
    // The path is needed only for a local import, so a post record without one is accepted as long
    // as no unresolved import is local. For example, an import with resolved None and local_intent
    // True gives an entry with both source and path, and with local_intent False only the source.
    if (u.local_intent) {
      PyObject* path = find_item(post, k.path.ptr());
      if (!path) throw core::KeyError("'path'");
      u.path = name_arg(path, "path");
    }
    shape.unresolved.push_back(std::move(u));
  }
}

// ---- the same reading in two halves: the shape by plain reads (no host
// code, no host object made or counted) on any thread, then the host
// entries and marks with the host's lock.

using core::py::NotPlain;
using core::py::plain_field;
using core::py::plain_text;

// Despite the name, n is 2 for edges and 3 for references. The exact check turns away subclasses,
// whose overridden methods could run host code.
void plain_pair_key(PyObject* key, Py_ssize_t n) {
  if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != n) throw NotPlain{};
}

// The items of an exact list or tuple.
std::pair<PyObject**, Py_ssize_t> plain_items(PyObject* seq) {
  // The pointer leads into the sequence's own storage and owns nothing, so it holds only while the
  // sequence is alive and unchanged.
  if (!PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) throw NotPlain{};
  return {PySequence_Fast_ITEMS(seq), PySequence_Fast_GET_SIZE(seq)};
}

// A missing table and one of the wrong type end the same way; NotPlain does not say which it was.
PyObject* plain_table(PyObject* frag, const char* name) {
  PyObject* t = plain_field(frag, name);
  if (!t || !PyDict_CheckExact(t)) throw NotPlain{};
  return t;
}

constexpr const char* kTableNames[] = {"edges", "refs", "external", "defs", "flow"};

// Follows read_imports step by step without setting marks. Where that function raises KeyError,
// this one throws NotPlain.
void plain_imports(PyObject* post, FragmentShape& shape) {
  PyObject* imports = plain_field(post, "imports");
  if (!imports || imports == Py_None) return;
  auto [items, n] = plain_items(imports);
  for (Py_ssize_t j = 0; j < n; ++j) {
    PyObject* imp = items[j];
    if (PyObject* resolved = plain_field(imp, "resolved"); resolved && core::py::plain_truth(resolved)) continue;
    PyObject* intent = plain_field(imp, "local_intent");
    assemble::SurfaceImport u;
    u.local_intent = intent && core::py::plain_truth(intent);
    PyObject* source = plain_field(imp, "source");
    if (!source) throw NotPlain{};
    u.source = plain_text(source);
    if (u.local_intent) {
      PyObject* path = plain_field(post, "path");
      if (!path) throw NotPlain{};
      u.path = plain_text(path);
    }
    shape.unresolved.push_back(std::move(u));
  }
}

}  // namespace

// No reference is taken on what is read, so the caller must keep both dicts alive and unchanged
// throughout. All five tables are checked before the first is read, and no HostFile is touched, so
// a NotPlain leaves nothing to undo.
FragmentShape plain_shape(PyObject* frag, PyObject* post) {
  if (!PyDict_CheckExact(post)) throw NotPlain{};
  std::array<PyObject*, assemble::kTables> table{};
  for (std::size_t t = 0; t < assemble::kTables; ++t) table[t] = plain_table(frag, kTableNames[t]);
  FragmentShape shape;
  shape.edges.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(table[assemble::kEdges])));
  for_each_entry(table[assemble::kEdges], [&](PyObject* key, PyObject* sites) {
    plain_pair_key(key, 2);
    if (!PyList_CheckExact(sites)) throw NotPlain{};
    // Entries go in by dict order, which host_entries relies on for the references further down.
    shape.edges.push_back({plain_text(PyTuple_GET_ITEM(key, 0)), plain_text(PyTuple_GET_ITEM(key, 1))});
  });
  shape.refs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(table[assemble::kRefs])));
  for_each_entry(table[assemble::kRefs], [&](PyObject* key, PyObject* lines) {
    plain_pair_key(key, 3);
    auto [items, n] = plain_items(lines);
    std::vector<std::int64_t> sites;
    sites.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t j = 0; j < n; ++j) sites.push_back(core::py::plain_int(items[j]));
    // The same reduction as in read_refs, so the two routes give equal lines.
    rs::distinct_lines(sites);
    shape.refs.push_back({rs::StrTriple{plain_text(PyTuple_GET_ITEM(key, 0)), plain_text(PyTuple_GET_ITEM(key, 1)),
                                        plain_text(PyTuple_GET_ITEM(key, 2))},
                          std::move(sites)});
  });
  for_each_entry(table[assemble::kExternal], [&](PyObject* scope, PyObject* entries) {
    FragmentShape::External ext{plain_text(scope), {}};
    auto [items, n] = plain_items(entries);
    for (Py_ssize_t j = 0; j < n; ++j) {
      PyObject* name = plain_field(items[j], "name");
      // The rules for missing names, odd kinds and skipped kinds are those of read_external.
      if (!name) continue;
      assemble::SurfaceCall c;
      if (PyObject* kind = plain_field(items[j], "kind"); kind && PyUnicode_Check(kind)) c.kind = plain_text(kind);
      if (!assemble::surface_skips_kind(c.kind)) c.name = plain_text(name);
      ext.calls.push_back(std::move(c));
    }
    shape.external.push_back(std::move(ext));
  });
  for_each_entry(table[assemble::kDefs], [&](PyObject* scope, PyObject* names) {
    if (!PyDict_CheckExact(names)) throw NotPlain{};
    FragmentShape::Scope sc{plain_text(scope), {}};
    sc.names.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(names)));
    for_each_entry(names, [&](PyObject* name, PyObject* list) {
      // Called only for its check: a value that is not an exact list or tuple throws here, before
      // host_entries would copy it.
      plain_items(list);
      sc.names.push_back(plain_text(name));
    });
    shape.defs.push_back(std::move(sc));
  });
  for_each_entry(table[assemble::kFlow], [&](PyObject* scope, PyObject*) { shape.flow.push_back(plain_text(scope)); });
  plain_imports(post, shape);
  return shape;
}

// The shape must come from plain_shape over these same two dicts, with no change in between. The
// checks made there are not repeated: table lookups are used without a null test and keys are
// taken apart without a type test.
void host_entries(PyObject* frag, PyObject* post, const FragmentShape& shape, HostFile& f) {
  const Keys& k = keys();
  // Drops the entries and marks of any earlier use before new ones are added.
  f = HostFile();
  f.frag = borrow(frag);
  f.post = borrow(post);
  watch(f, [&](Watch& w) { return w.dict(frag); });
  std::array<PyObject*, assemble::kTables> table{};
  for (std::size_t t = 0; t < assemble::kTables; ++t) {
    table[t] = find_item(frag, k.tables[t].ptr());
    watch(f, [&](Watch& w) { return w.dict(table[t]); });
    f.entries[t].reserve(static_cast<std::size_t>(PyDict_GET_SIZE(table[t])));
  }
  for_each_entry(table[assemble::kEdges], [&](PyObject* key, PyObject* sites) { add_edge_entry(key, sites, k, f); });
  // Counts along with the dict's iteration, so the third key takes shape.refs[2].sites. A key
  // added or removed since the shape was made would shift the lines onto the wrong references.
  std::size_t r = 0;
  for_each_entry(table[assemble::kRefs],
                 [&](PyObject* key, PyObject*) { add_ref_entry(key, shape.refs[r++].sites, k, f); });
  for_each_entry(table[assemble::kExternal], [&](PyObject* scope, PyObject* entries) {
    watch(f, [&](Watch& w) { return w.list(entries); });
    auto [items, n] = plain_items(entries);
    // The names and kinds are already in the shape, so here the dicts are only marked.
    for (Py_ssize_t j = 0; j < n; ++j) watch(f, [&](Watch& w) { return w.dict(items[j]); });
    f.entries[assemble::kExternal].emplace_back(borrow(scope), borrow(entries));
  });
  for_each_entry(table[assemble::kDefs], [&](PyObject* scope, PyObject* names) {
    watch(f, [&](Watch& w) { return w.dict(names); });
    py::object made = steal(PyDict_Copy(names));
    std::vector<py::object> lists;
    lists.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(names)));
    for_each_entry(names, [&](PyObject* name, PyObject* list) {
      py::object copy = list_copy(list);
      dict_set(made.ptr(), name, copy.ptr());
      lists.push_back(std::move(copy));
    });
    watch(f, [&](Watch& w) { return w.dict(made.ptr()); });
    for (const auto& l : lists) watch(f, [&](Watch& w) { return w.list(l.ptr()); });
    f.entries[assemble::kDefs].emplace_back(borrow(scope), std::move(made));
  });
  for_each_entry(table[assemble::kFlow],
                 [&](PyObject* scope, PyObject* lines) { f.entries[assemble::kFlow].emplace_back(borrow(scope), borrow(lines)); });
  watch(f, [&](Watch& w) { return w.dict(post); });
  PyObject* imports = find_item(post, k.imports.ptr());
  // Everything but the import marks is finished by now, so returning early loses nothing.
  if (!imports || imports == Py_None) return;
  watch(f, [&](Watch& w) { return w.list(imports); });
  auto [items, n] = plain_items(imports);
  for (Py_ssize_t j = 0; j < n; ++j) {
    PyObject* imp = items[j];
    watch(f, [&](Watch& w) { return w.dict(imp); });
    if (PyObject* resolved = find_item(imp, k.resolved.ptr())) {
      watch(f, [&](Watch& w) { return w.truth(resolved); });
      // The intent of a resolved import had no part in the shape, so it gets no mark.
      if (truthy(resolved)) continue;
    }
    if (PyObject* intent = find_item(imp, k.intent.ptr())) watch(f, [&](Watch& w) { return w.truth(intent); });
  }
}

// An empty dict passes. A key of a str subclass fails, since the check is for the exact type.
bool str_keyed(PyObject* d) {
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(d, &pos, &k, &v))
    if (!PyUnicode_CheckExact(k)) return false;
  return true;
}

// The post record is fetched and checked before the fragment, and as this happens outside
// in_section, the error text adds the section prefix itself. If a later step throws, f is left
// partly filled and must not be used.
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
    // The array owns its references, so the tables stay alive even if host code run during the
    // reading drops them from the fragment.
    std::array<py::object, assemble::kTables> table;
    for (std::size_t t = 0; t < assemble::kTables; ++t) {
      // Every table is fetched, checked and marked before any entry is read, so a wrong table is
      // reported ahead of a bad entry in an earlier one.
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
  // Comes after the fragment's tables, so when both sections are faulty the fragment's error is
  // the one raised.
  in_section("post", [&] { read_imports(post.ptr(), k, shape, f); });
  return shape;
}

}  // namespace terrain2::bind::host_values
