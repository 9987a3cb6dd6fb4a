// Bindings of call resolution, call edges and references: the resolution
// tables bundle, the per-file entry points over a caller's bundle, and the
// whole-run passes. Marks onto the caller's call records and the removal of
// `mentions` from its records change those very objects (also the marks set
// before a failure).
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/host_tree.h"
#include "core/py/host_values.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/strings.h"
#include "core/py/writeback.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/call_tables.h"
#include "terrain2/bind/resolve_values.h"
#include "terrain2/bind/values.h"
#include "terrain2/resolve/record_marks.h"
#include "terrain2/resolve/pass_keys.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;
using core::Json;

namespace terrain2::bind {

namespace {

namespace rv = resolve_values;
namespace pk = rs::pass_keys;
using core::py::append;
using core::py::HostTree;
using core::py::host_value;
using core::py::records_in;

// The key names must match those in kBundle, because the host passes this dict back as `T` and
// bundle_in looks the tables up by name. merged_links is the exception: it is handed out here but
// bundle_in does not read it. One PyStrings object serves all the conversions.
py::dict bundle_out(const rs::ResolutionTables& T) {
  core::py::PyStrings s;
  py::dict out;
  out["nodes"] = host_value(T.nodes, s);
  out["top_level_by_name"] = host_value(T.top_level_by_name, s);
  out["members"] = host_value(T.members, s);
  out["top_level_classes"] = host_value(T.top_level_classes, s);
  out["static_ids"] = host_value(T.static_ids, s);
  out["module_aliases"] = host_value(T.module_aliases, s);
  out["name_bindings"] = host_value(T.name_bindings, s);
  out["class_ids"] = host_value(T.class_ids, s);
  out["class_bases"] = host_value(T.class_bases, s);
  out["merged_links"] = host_value(T.merged_links, s);
  out["instance_of"] = host_value(T.instance_of, s);
  return out;
}

// Dict subclasses pass, but other mappings are refused with a TypeError that names the type
// received.
void need_record(py::handle record) {
  if (!PyDict_Check(record.ptr()))
    throw core::TypeError(std::string("a record must be a dict, not ") + Py_TYPE(record.ptr())->tp_name);
}

// Runs a whole-run pass without the GIL.
void run_free(const std::function<void()>& pass) { core::py::nogil(pass); }

// The tables bundle's keys, each with the table of PyTables it fills.
constexpr std::pair<const char*, py::handle rv::PyTables::*> kBundle[] = {
    {"nodes", &rv::PyTables::nodes},
    {"top_level_by_name", &rv::PyTables::top_level_by_name},
    {"members", &rv::PyTables::members},
    {"top_level_classes", &rv::PyTables::top_level_classes},
    {"static_ids", &rv::PyTables::static_ids},
    {"module_aliases", &rv::PyTables::module_aliases},
    {"name_bindings", &rv::PyTables::name_bindings},
    {"class_ids", &rv::PyTables::class_ids},
    {"class_bases", &rv::PyTables::class_bases},
    {"instance_of", &rv::PyTables::instance_of}};

// Reads the named tables of the caller's bundle (all of them when none are
// named) into `t`, in order (a missing key raises KeyError); `t` holds a
// reference to each.
void bundle_in(py::handle T, rv::PyTables& t, std::initializer_list<const char*> keys = {}) {
  // Walks kBundle, not `keys`, so tables are read in kBundle's order whatever order the caller
  // names them in, and a name that kBundle lacks is ignored. Names are compared as text, not as
  // pointers. `keep` may reallocate while it grows, but that does no harm: the handle stored in
  // `t` is the Python object's address, not the address of the element in `keep`.
  for (const auto& [key, table] : kBundle)
    if (keys.size() == 0 || std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return k == key; }))
      t.*table = t.keep.emplace_back(core::py::get_item(T, key));
}

// Takes the tables as separate arguments instead of a bundle and puts them behind the same
// PyTables interface that the per-file functions use. Nothing is added to `keep`, since the
// arguments hold the tables for the whole call.
auto py_resolve_callee(py::handle callee, py::handle file_path, py::handle caller_id, py::handle nodes,
         py::handle top_level_by_name, py::handle members_by_parent_and_name, py::handle module_aliases,
         py::handle top_level_classes, py::handle name_bindings, py::handle class_ids, py::handle class_bases,
         py::handle line, py::handle instance_of, py::handle language, py::handle ambiguous_out,
         py::handle static_ids, py::handle caller_locals) -> py::object {
  // The four texts are converted first, so a wrong type among them raises before any table is
  // consulted.
  const std::string callee_s = core::py::name_arg(callee, "callee"), path = core::py::name_arg(file_path, "file_path"),
                    caller = core::py::name_arg(caller_id, "caller_id"), lang = core::py::name_arg(language, "language");
  rv::PyTables t;
  t.nodes = nodes;
  t.top_level_by_name = top_level_by_name;
  t.members = members_by_parent_and_name;
  t.top_level_classes = top_level_classes;
  t.static_ids = static_ids;
  t.class_ids = class_ids;
  t.class_bases = class_bases;
  t.instance_of = instance_of;
  // The three adapters are built even when their argument is None; the query then gets a null
  // pointer in place of the adapter, so the resolver can tell "not given" from "empty". They are
  // locals of this function because the query points to them while resolve_callee runs.
  const rv::PyAliasMap aliases(module_aliases);
  const rv::PyBindingMap bindings(name_bindings);
  const rv::PyLocalNames locals(caller_locals);
  std::vector<std::string> contested;
  rs::CalleeQuery q;
  q.callee = callee_s;
  q.file_path = path;
  q.caller_id = caller;
  q.module_aliases = module_aliases.is_none() ? nullptr : &aliases;
  q.name_bindings = name_bindings.is_none() ? nullptr : &bindings;
  // With None, the query's line keeps its default value.
  if (!line.is_none()) q.line = core::py::int_arg(line, "line");
  q.language = lang;
  // Candidates are collected in a C++ vector and appended to the host's list after the resolver
  // returns, so a resolver that throws leaves the caller's list untouched. Without a list the
  // resolver gets null and nothing is collected.
  q.ambiguous_out = ambiguous_out.is_none() ? nullptr : &contested;
  q.caller_locals = caller_locals.is_none() ? nullptr : &locals;
  const std::string* hit = rs::resolve_callee(q, t);
  // Ids reach the host as every table's texts do (a path's undecodable bytes kept).
  for (const auto& id : contested) append(ambiguous_out, core::py::str_of(id));
  // The id is copied into a host str before `t` and its caches, which `hit` may point into, are
  // destroyed. Both branches are spelled as py::object to give the conditional one type.
  return hit ? py::object(core::py::str_of(*hit)) : py::object(py::none());
}

// Runs in three steps: the records are copied to JSON with the GIL held, the tables are computed
// from that copy without it, and the result becomes host objects once the GIL is held again.
auto py_call_tables(py::handle results) {
  const Json recs = records_in(results, pk::kCallTables);
  return bundle_out(core::py::nogil([&] { return rs::call_tables(recs); }));
}

// Stays under the GIL throughout, unlike the whole-run passes, because the resolver's lookups in
// `t` read the caller's Python objects. The bundle is read before the record is checked, so a
// missing table is reported first.
auto py_resolve_calls_for_file(py::handle f, py::handle T) {
  rv::PyTables t;
  bundle_in(T, t);
  need_record(f);
  // Copies just the keys the resolver needs. Since `rec` is a copy, marks made during resolution
  // would not reach the caller by themselves; they are collected in `marks` and written to the
  // host record afterwards.
  Json rec = core::py::record_keys(f, {"path", "language", "imports", "calls", "_scope_defs"});
  std::vector<rs::CallMark> marks;
  rs::EdgeFragment frag;
  py::object record = py::reinterpret_borrow<py::object>(f);
  // The second function writes the marks gathered so far even if the first one throws, so a
  // failure halfway still leaves the calls resolved before it marked.
  core::py::keeping_partial([&] { frag = rs::resolve_calls_for_file(rec, t, &marks); },
                            [&] { rs::write_call_marks<HostTree>(record, marks); });
  return core::py::to_host(frag);
}

// The pass gets both the host's `results`, whose call records it marks, and the JSON copy it
// computes from. run_free is passed in so that the computation can leave the GIL while the work on
// host objects keeps it.
auto py_resolve_call_edges(py::object results) {
  Json recs = records_in(results, pk::kCallEdges);
  return core::py::to_python(rs::call_edges_marking<HostTree>(results, recs, run_free));
}

// The order matters because take_mentions changes the caller's record. The tables, the path and
// the other keys are read first, so an error in any of them leaves the mentions in place; an error
// during resolution comes after they are gone. A second call on the same record finds no mentions
// left to resolve.
auto py_resolve_references_for_file(py::object f, py::handle T, py::handle module_def_names) {
  rv::PyTables t;
  // Five tables are enough for references, so a bundle without members or class_bases, for
  // example, is accepted here, while _resolve_calls_for_file would raise KeyError.
  bundle_in(T, t, {"nodes", "top_level_by_name", "top_level_classes", "module_aliases", "name_bindings"});
  const std::string path = core::py::name_arg(core::py::get_item(f, "path"), "path");
  Json rec = core::py::record_keys(f, {"language", "imports"});
  // The path was read separately with name_arg, which checks its type, and is added to the copy
  // here.
  rec["path"] = path;
  rs::take_mentions<HostTree>(f, rec);
  const rv::PyModuleDefNames defs(module_def_names);
  return core::py::to_host(rs::resolve_references_for_file(rec, t, defs));
}

// Copies the same record keys as _call_tables; the mentions are taken from the host's own records
// by the pass, which is why `results` is passed along with the copy.
auto py_resolve_references(py::object results) {
  Json recs = records_in(results, pk::kCallTables);
  return core::py::to_python(rs::references_taking_mentions<HostTree>(results, recs, run_free));
}

}  // namespace

// Two ways of working are offered: the per-file functions take a bundle `T` such as _call_tables
// returns, so a host can resolve one record at a time, while resolve_call_edges and
// resolve_references take all the records and need no bundle.
void bind_resolve_calls(py::module_& m) {
  // pybind11 pairs these names with the C++ parameters by position. Nearly all the parameters are
  // plain handles, so two names in the wrong order would still compile and would silently swap
  // tables. The first six arguments are required; the later tables default to None, meaning not
  // given.
  m.def("resolve_callee", &py_resolve_callee,
      py::arg("callee"), py::arg("file_path"), py::arg("caller_id"), py::arg("nodes"), py::arg("top_level_by_name"),
      py::arg("members_by_parent_and_name"), py::arg("module_aliases") = py::none(),
      py::arg("top_level_classes") = py::none(), py::arg("name_bindings") = py::none(),
      py::arg("class_ids") = py::none(), py::arg("class_bases") = py::none(), py::arg("line") = py::none(),
      py::arg("instance_of") = py::none(), py::arg("language") = "", py::arg("ambiguous_out") = py::none(),
      py::arg("static_ids") = py::none(), py::arg("caller_locals") = py::none(),
      "The id of the function, method or class the call reaches on evidence, or None; contested candidates "
      "are appended to ambiguous_out.");

  m.def("_call_tables", &py_call_tables,
      py::arg("results"), "The resolution tables bundle over every record of the run.");

  // `T` must hold every key listed in kBundle, and `f` must be a dict, since the marks are written
  // into its call records.
  m.def("_resolve_calls_for_file", &py_resolve_calls_for_file, py::arg("f"), py::arg("T"),
      "Resolves one record's calls against the bundle, marks its call records (resolved, or the sorted "
      "ambiguous candidates) and returns {(caller id, callee id): [call sites]}.");

  m.def("resolve_call_edges", &py_resolve_call_edges, py::arg("results"),
      "The map's call edges [{caller, callee, sites}]; marks every record's call records in place.");

  m.def("_resolve_references_for_file", &py_resolve_references_for_file, py::arg("f"), py::arg("T"),
      py::arg("module_def_names"),
      "Removes the record's mentions and returns {(scope id, symbol id, kind): [lines]} of those that "
      "resolve on evidence.");

  m.def("resolve_references", &py_resolve_references, py::arg("results"),
      "The map's references [{scope, symbol, kind, sites}]; removes every record's mentions.");
}

}  // namespace terrain2::bind
