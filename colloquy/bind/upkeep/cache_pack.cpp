// The parse cache's packing: its JSON-safe form for the checkpoint file and
// back (sets as sorted lists, tuple keys as rows, tuples as lists).
#include <algorithm>
#include <array>
#include <string>

#include "colloquy/bind/upkeep/upkeep.h"
#include "colloquy/upkeep/cache_files.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"

namespace colloquy::bind::upkeep {

namespace {

namespace cp = core::py;

// Calls fn(key, value) for every entry of a mapping, in its order.
template <class F>
void for_items(py::handle mapping, F&& fn) {
  if (PyDict_Check(mapping.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(mapping.ptr(), &pos, &k, &v)) fn(py::handle(k), py::handle(v));
    return;
  }
  for (py::handle item : mapping.attr("items")()) fn(item[py::int_(0)], item[py::int_(1)]);
}

py::list list_of(py::handle seq) {
  PyObject* out = PySequence_List(seq.ptr());
  if (!out) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(out);
}

py::list sorted_list(py::handle items) {
  py::list out = list_of(items);
  if (PyList_Sort(out.ptr()) != 0) throw py::error_already_set();
  return out;
}

// The named section of a map, or a null handle when it is missing, None or empty.
py::object section(py::handle owner, const char* name) {
  py::object v = cp::lookup(owner, py::str(name));
  if (!cp::truthy(v)) return py::object();
  return v;
}

// A section stored unchanged (the same object), or a new empty dict.
py::object shared_section(py::handle owner, const char* name) {
  py::object v = cp::lookup(owner, py::str(name));
  return v ? v : py::dict();
}

// A map whose every value is turned by fn; an empty map for a null section.
template <class F>
py::dict each_value(py::handle table, F&& fn) {
  py::dict out;
  if (!table) return out;
  for_items(table, [&](py::handle k, py::handle v) { cp::set_item(out, k, fn(v)); });
  return out;
}

// The key's elements followed by its value: [caller, callee, sites].
py::list key_row(py::handle key, py::handle value) {
  py::list row = list_of(key);
  cp::append(row, value);
  return row;
}

py::list keyed_rows(py::handle table) {
  py::list out;
  if (!table) return out;
  for_items(table, [&](py::handle k, py::handle v) { cp::append(out, key_row(k, v)); });
  return out;
}

py::dict pack_meta(py::handle entry) {
  py::dict out;
  for_items(entry, [&](py::handle k, py::handle v) {
    cp::set_item(out, k, PyAnySet_Check(v.ptr()) ? py::object(sorted_list(v)) : py::reinterpret_borrow<py::object>(v));
  });
  return out;
}

py::dict pack_fragment(py::handle fragment) {
  py::dict out;
  out["edges"] = keyed_rows(section(fragment, "edges"));
  out["refs"] = keyed_rows(section(fragment, "refs"));
  for (const char* name : {"external", "defs", "flow"}) out[name] = shared_section(fragment, name);
  return out;
}

py::list pack_ancestry(py::handle pair) {
  py::object ids = cp::get_item(pair, py::int_(0));
  py::object raw = cp::get_item(pair, py::int_(1));
  py::list out;
  cp::append(out, sorted_list(ids));
  cp::append(out, each_value(raw, [](py::handle v) { return list_of(v); }));
  return out;
}

py::dict pack_incremental_cache(py::handle cache) {
  py::object state = section(cache, "v2state");
  py::object frag = section(state, "frag");
  const auto as_list = [](py::handle v) { return list_of(v); };

  py::dict v2;
  v2["meta"] = each_value(section(state, "meta"), pack_meta);
  v2["frag"] = each_value(frag, pack_fragment);
  v2["post"] = state ? shared_section(state, "post") : py::dict();
  v2["import_sig"] = each_value(section(state, "import_sig"), [](py::handle entries) {
    py::list out;
    for (py::handle entry : entries) cp::append(out, list_of(entry));
    return out;
  });
  v2["ancestry_raw"] = each_value(section(state, "ancestry_raw"), pack_ancestry);
  v2["instance_frag"] = state ? shared_section(state, "instance_frag") : py::dict();
  v2["class_bases_prev"] = each_value(section(state, "class_bases_prev"), as_list);
  v2["sig2"] = each_value(section(state, "sig2"), as_list);

  py::dict out;
  out["cache_version"] = up::INCREMENTAL_CACHE_VERSION;
  out["results"] = shared_section(cache, "results");
  out["sig"] = each_value(section(cache, "sig"), as_list);
  out["unindexed"] = shared_section(cache, "unindexed");
  out["v2state"] = v2;
  return out;
}

// Unpacking: a shape it cannot take makes the whole cache a miss.
struct Miss {};

// mapping[name] of a map; a missing key, or no map to look in, is a miss.
py::object required(py::handle mapping, const char* name) {
  if (!PyDict_Check(mapping.ptr())) throw Miss{};
  PyObject* v = PyDict_GetItemString(mapping.ptr(), name);
  if (!v) throw Miss{};
  return py::reinterpret_borrow<py::object>(v);
}

// A map whose entries are walked: anything else is an error for the caller.
py::handle walked(py::handle v, const char* what) {
  if (!PyDict_Check(v.ptr()))
    throw py::type_error(std::string("the incremental cache's ") + what + " is a " +
                         std::string(py::str(py::type::handle_of(v).attr("__name__"))) + ", not a map");
  return v;
}

bool is_sequence(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

py::tuple tuple_of(py::handle v) {
  if (!is_sequence(v)) throw Miss{};
  PyObject* t = PySequence_Tuple(v.ptr());
  if (!t) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(t);
}

// A stored list of exactly n elements.
py::tuple exactly(py::handle v, Py_ssize_t n) {
  py::tuple t = tuple_of(v);
  if (PyTuple_GET_SIZE(t.ptr()) != n) throw Miss{};
  return t;
}

py::set set_of(py::handle v) {
  if (!is_sequence(v)) throw Miss{};
  PyObject* s = PySet_New(v.ptr());
  if (!s) {
    PyErr_Clear();  // an element that cannot be a set member
    throw Miss{};
  }
  return py::reinterpret_steal<py::set>(s);
}

// out[key] = value, an unhashable key being a miss.
void put(py::dict& out, py::handle key, py::handle value) {
  if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) {
    PyErr_Clear();
    throw Miss{};
  }
}

template <class F>
py::dict restore_each(py::handle table, const char* what, F&& fn) {
  py::dict out;
  for_items(walked(table, what), [&](py::handle k, py::handle v) { put(out, k, fn(v)); });
  return out;
}

// Rows [k1, ..., kn, value] back to a map from the key tuple to the value;
// of two equal keys the later one stays.
py::dict restore_rows(py::handle rows, Py_ssize_t width) {
  if (!PyList_Check(rows.ptr())) throw Miss{};
  py::dict out;
  for (py::handle row : rows) {
    py::tuple t = exactly(row, width);
    PyObject* key = PyTuple_GetSlice(t.ptr(), 0, width - 1);
    if (!key) throw py::error_already_set();
    put(out, py::reinterpret_steal<py::object>(key), t[width - 1]);
  }
  return out;
}

py::dict unpack_meta(py::handle entry) {
  static constexpr std::array<const char*, 3> kSets{"def_names", "member_names", "referenced"};
  py::dict out;
  for_items(walked(entry, "meta entry"), [&](py::handle k, py::handle v) {
    const bool is_set = PyUnicode_Check(k.ptr()) && std::any_of(kSets.begin(), kSets.end(), [&](const char* name) {
                          return PyUnicode_CompareWithASCIIString(k.ptr(), name) == 0;
                        });
    put(out, k, is_set ? py::object(set_of(v)) : py::reinterpret_borrow<py::object>(v));
  });
  return out;
}

py::dict unpack_fragment(py::handle fragment) {
  py::dict out;
  out["edges"] = restore_rows(required(fragment, "edges"), 3);
  out["refs"] = restore_rows(required(fragment, "refs"), 4);
  for (const char* name : {"external", "defs", "flow"}) out[name] = required(fragment, name);
  return out;
}

py::tuple unpack_ancestry(py::handle stored) {
  py::tuple pair = exactly(stored, 2);
  py::set ids = set_of(pair[0]);
  py::dict raw = restore_each(pair[1], "ancestry map", [](py::handle v) { return exactly(v, 2); });
  return py::make_tuple(ids, raw);
}

py::tuple unpack_import_sig(py::handle stored) {
  py::tuple entries = tuple_of(stored);
  py::list out;
  for (py::handle entry : entries) cp::append(out, tuple_of(entry));
  PyObject* t = PyList_AsTuple(out.ptr());
  if (!t) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(t);
}

py::object unpack_incremental_cache(py::handle data) {
  walked(data, "value");
  py::object version = cp::lookup(data, py::str("cache_version"));
  if (!version) return py::none();
  const int same = PyObject_RichCompareBool(version.ptr(), py::int_(up::INCREMENTAL_CACHE_VERSION).ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  if (same == 0) return py::none();
  try {
    py::object state = required(data, "v2state");
    py::object meta = required(state, "meta");
    py::object frag = required(state, "frag");
    py::object post = required(state, "post");
    py::object import_sig = required(state, "import_sig");
    py::object ancestry = required(state, "ancestry_raw");
    py::object instance = required(state, "instance_frag");
    py::object bases = required(state, "class_bases_prev");
    py::object sig2 = required(state, "sig2");

    py::dict v2;
    v2["meta"] = restore_each(meta, "meta", unpack_meta);
    v2["frag"] = restore_each(frag, "frag", unpack_fragment);
    v2["post"] = post;
    v2["import_sig"] = restore_each(import_sig, "import_sig", unpack_import_sig);
    v2["ancestry_raw"] = restore_each(ancestry, "ancestry_raw", unpack_ancestry);
    v2["instance_frag"] = instance;
    v2["class_bases_prev"] = restore_each(bases, "class_bases_prev", tuple_of);
    v2["sig2"] = restore_each(sig2, "sig2", tuple_of);

    py::dict out;
    out["results"] = required(data, "results");
    out["sig"] = restore_each(required(data, "sig"), "sig", tuple_of);
    out["unindexed"] = required(data, "unindexed");
    out["v2state"] = v2;
    return out;
  } catch (const Miss&) {
    return py::none();
  }
}

}  // namespace

void define_cache_packing(py::module_& m) {
  m.attr("INCREMENTAL_CACHE_VERSION") = up::INCREMENTAL_CACHE_VERSION;
  m.def("_pack_incremental_cache", &pack_incremental_cache, py::arg("parse_cache"),
        "The JSON-safe form of a parse cache (sections stored unchanged are shared, not copied).");
  m.def("_unpack_incremental_cache", &unpack_incremental_cache, py::arg("data"),
        "The parse cache restored from its packed form, or None for another version or a malformed shape.");
}

}  // namespace colloquy::bind::upkeep
