// Python bindings of the assembly layer: the call-list compaction, the
// external-call table, the external library surface and the coupling meta;
// scope_tables.cpp, driver.cpp and command_line.cpp bind the rest.
//
// Compaction keeps the caller's own call objects: the binding asks the C++
// core only which calls stay.
#include <initializer_list>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/assemble/compaction.h"
#include "terrain2/assemble/external_calls.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/bind/values.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;
using core::Json;

namespace terrain2::bind {

namespace {

using core::py::get_item;
using core::py::name_arg;

// The calls kept by one compaction, as a new list of the same objects.
py::list compact(py::handle calls, bool by_edge) {
  py::list items = core::py::as_list(calls);
  // The core sees a reduced copy with one row per call, in the same order, so the indices it
  // returns are also positions in the Python list.
  Json view = Json::array();
  for (py::handle c : items) {
    Json v = Json::object();
    v["caller"] = name_arg(get_item(c, "caller"), "a call's 'caller'");
    // The callee is read only for edge deduplication, so the consecutive-caller form accepts calls
    // that lack one.
    if (by_edge) v["callee"] = name_arg(get_item(c, "callee"), "a call's 'callee'");
    view.push_back(std::move(v));
  }
  const std::vector<std::size_t> kept =
      by_edge ? as::dedupe_calls_by_edge(view) : as::dedupe_consecutive_calls_by_caller(view);
  py::list out;
  // Appending by index puts the original Python objects in the new list, with whatever other
  // fields they carry.
  for (std::size_t i : kept) out.append(items[i]);
  return out;
}

// Each record's "calls" is replaced by a new list; the old list object is not edited, so another
// reference to it still sees all the calls.
void compaction_py(const as::CallCompaction& c, py::handle results) {
  // With both switches off the argument is not even checked to be a list.
  if (!c.by_edge && !c.prune_caller) return;
  py::list records = core::py::as_list(results);
  if (c.by_edge)
    for (py::handle r : records) py::reinterpret_borrow<py::object>(r)["calls"] = compact(get_item(r, "calls"), true);
  // This pass reads the lists the edge pass has just stored, and the order matters. Take A-x, B-y,
  // A-x, A-z: removing repeated edges leaves A-x, B-y, A-z, and pruning then keeps all three.
  // Pruning first would drop A-z as the second call of a run, leaving just A-x and B-y.
  if (c.prune_caller)
    for (py::handle r : records) py::reinterpret_borrow<py::object>(r)["calls"] = compact(get_item(r, "calls"), false);
}

// ---- external calls and library surface ----

// What the external-call table reads of one record; of _scope_defs only
// the bound names.
Json external_view(py::handle r) {
  // Keys the record lacks stay absent from the view instead of becoming null, which lets the
  // caller test whether there were calls at all.
  Json rec = Json::object();
  if (auto v = core::py::get_any(r, "imports")) rec["imports"] = core::py::from_python(*v);
  if (auto v = core::py::get_any(r, "calls")) rec["calls"] = core::py::from_python(*v);
  if (auto v = core::py::get_any(r, "_scope_defs")) {
    if (PyDict_Check(v->ptr())) {
      Json defs = Json::object();
      for (py::handle kv : core::py::items_of(*v)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
        Json names = Json::object();
        if (PyDict_Check(pair[1].ptr())) {
          // Iterating a dict gives its keys, so the bound values are never converted: {"s": {"f":
          // obj}} becomes {"s": {"f": null}}.
          for (py::handle name : pair[1]) assemble::append_key(names, name_arg(name, "a bound name"), nullptr);
        } else {
          // A scope value that is not a dict is converted whole, leaving its handling to the core.
          names = core::py::from_python(pair[1]);
        }
        assemble::append_key(defs, name_arg(pair[0], "a scope key"), std::move(names));
      }
      rec["_scope_defs"] = std::move(defs);
    } else {
      rec["_scope_defs"] = core::py::from_python(*v);
    }
  }
  for (const char* key : {"path", "language"})
    if (auto v = core::py::get_any(r, key)) rec[key] = core::py::from_python(*v);
  return rec;
}

// Records are handled one at a time into one shared table, and each loses its calls once its
// entries are in. If a later record fails, the table is discarded with the exception while earlier
// records have already lost their calls. The second item of the result is always an empty dict.
py::tuple build_external_calls_py(py::handle results) {
  assemble::KeyedObject table;
  for (py::handle r : core::py::as_list(results)) {
    Json rec = external_view(r);
    // Noted beforehand because the core may remove "calls" from the view; comparing the two states
    // in the handler tells whether the failure came after the calls were taken.
    const bool had_calls = rec.contains("calls");
    try {
      as::external_calls_for_record(rec, table);
    } catch (...) {
      // The calls leave the record as soon as they are read.
      if (had_calls && !rec.contains("calls")) py::reinterpret_borrow<py::object>(r).attr("pop")("calls", py::none());
      throw;
    }
    // No default is passed, so a dict record without "calls" raises KeyError here. The pop in the
    // handler does pass one, so a missing key there cannot replace the original error.
    py::reinterpret_borrow<py::object>(r).attr("pop")("calls");
  }
  return py::make_tuple(core::py::to_python(table.take()), py::dict());
}

// Copies just the two keys the surface reads, which spares converting the rest of each record.
py::object build_third_party_py(py::handle results, py::handle external_calls) {
  Json recs = Json::array();
  for (py::handle r : results) {
    Json rec = Json::object();
    for (const char* key : {"path", "imports"})
      if (auto v = core::py::get_any(r, key)) rec[key] = core::py::from_python(*v);
    recs.push_back(std::move(rec));
  }
  // This conversion touches Python objects, so it has to finish before the interpreter lock is
  // released.
  const Json table = core::py::from_python(external_calls);
  // Declared outside the block so that the result outlives it and is turned into Python objects
  // after the lock is held again. The views built inside point into recs and table, which also
  // live until the function returns.
  Json out;
  {
    py::gil_scoped_release nogil;
    out = as::build_third_party(recs, table);
  }
  return core::py::to_python(out);
}

auto py_dedupe_calls_by_edge(py::handle calls) { return compact(calls, true); }

auto py_dedupe_consecutive_calls_by_caller(py::handle calls) { return compact(calls, false); }

// ---- the per-file coupling meta: only the keys it reads are converted
// from the caller's record, which is never written ----

constexpr std::initializer_list<const char*> kMetaKeys = {
    "path", "language", "structure", "calls", "mentions", "imports", "_scope_defs", "_static_fns", "_impl_types"};

auto py_file_coupling_meta(py::handle record) {
  const Json rec = core::py::record_keys(record, kMetaKeys);
  // The core works on the converted copy, so it can run without the interpreter lock; to_host runs
  // after the lock is taken back.
  return core::py::to_host(core::py::nogil([&] { return as::file_coupling_meta(rec); }));
}

}  // namespace

void bind_assemble(py::module_& m) {
  bind_scope_tables(m);
  bind_driver(m);
  m.def("dedupe_calls_by_edge", &py_dedupe_calls_by_edge, py::arg("calls"),
        "The calls with only the first of each (caller, callee) pair, in order.");
  m.def("dedupe_consecutive_calls_by_caller", &py_dedupe_consecutive_calls_by_caller,
        py::arg("calls"), "The calls with only the first of each run of consecutive same-caller calls, in order.");

  // Instances are callable from Python and return None. Both switches are exposed read-only, so
  // they stay as given to the constructor, and they default to false, which makes a call do
  // nothing.
  py::class_<as::CallCompaction>(m, "_Transforms",
                             "The command line's pre-edge transform `_transforms` over its -t and "
                             "--prune-caller switches: called with the records, rewrites their calls in place.")
      .def(py::init([](bool t, bool prune_caller) { return as::CallCompaction{t, prune_caller}; }), py::arg("t") = false,
           py::arg("prune_caller") = false)
      .def("__call__", [](const as::CallCompaction& c, py::handle results) { compaction_py(c, results); },
           py::arg("results"))
      .def_readonly("t", &as::CallCompaction::by_edge)
      .def_readonly("prune_caller", &as::CallCompaction::prune_caller);

  m.def("build_external_calls", &build_external_calls_py, py::arg("results"),
        "(table, {}): scope id -> the entries of its calls that did not become edges; removes every "
        "record's calls.");
  m.def("build_third_party", &build_third_party_py, py::arg("results"), py::arg("external_calls"),
        "The external library surface: unresolved imports, most-called library roots, local imports not found.");

  bind_command_line(m);
  m.def("_file_coupling_meta", &py_file_coupling_meta, py::arg("record"),
      "One file's coupling meta {def_names, member_names, referenced, language} from its pristine record.");
}

}  // namespace terrain2::bind
