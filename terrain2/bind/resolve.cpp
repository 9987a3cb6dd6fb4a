// Bindings of cross-file resolution: symbol tables, import evidence, class
// ancestry, inheritance and instance types (call resolution, edges and
// references: calls.cpp).
//
// The caller's FileRecords are converted to JSON values, reading only the
// keys these passes use, and the C++ tables come back as the host's dicts,
// lists, tuples and sets (resolve_values.h). Operations that fill or change
// a caller's tables change those very objects, also with what was made
// before a failure.
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/strings.h"
#include "core/py/typed_functions.h"
#include "core/py/writeback.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/resolve_values.h"
#include "terrain2/bind/values.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/evidence.h"
#include "terrain2/resolve/instance_types.h"
#include "terrain2/resolve/pass_keys.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/symbols.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;
using core::Json;

namespace terrain2::bind {

namespace {

namespace rv = resolve_values;
namespace pk = rs::pass_keys;
using core::py::append;
using core::py::append_missing;
using core::py::name_arg;
using core::py::records_in;
using core::py::nogil;
using core::py::over_records;
using core::py::set_item;
using core::py::to_host;

// A named constant is needed because over_records takes its key list as a template argument;
// _ruby_paths uses it to cut the records to the two keys.
constexpr pk::Keys kPathLanguage = {"path", "language"};

// Readers: the run's records or one record cut to `K`; a host table behind
// its look-up `T`.
template <const pk::Keys& K>
Json records_arg(py::handle results, const char*) { return records_in(results, K); }
// The second parameter goes unused in these readers. It gives them the same shape as name_arg, so
// that def_typed_fn accepts either kind in its template list.
template <const pk::Keys& K>
Json record_arg(py::handle record, const char*) { return core::py::record_keys(record, K); }
template <class T>
T lookup_arg(py::handle table, const char*) { return T(table); }
// Unlike lookup_arg, this and bindings_arg read the table into a C++ value up front. That costs
// time in proportion to the table, but a pass can then run inside nogil, which a wrapper that asks
// the host at each look-up does not allow.
rs::NameIndex name_index_arg(py::handle table, const char*) { return rv::name_index_in(table); }
rs::NameBindings bindings_arg(py::handle table, const char*) { return rv::name_bindings_in(table); }

// The records are copied to JSON, the pass runs on that copy inside nogil, and the finished tables
// become host objects afterwards. The lambda must therefore touch no Python object. Callers tell
// the five tables apart by their position in the tuple, so the order is part of the interface.
auto py_build_symbol_indexes(py::handle results) {
  const Json recs = records_in(results, pk::kSymbols);
  const rs::SymbolTables t = nogil([&] { return rs::build_symbol_indexes(recs); });
  core::py::PyStrings s(t.nodes.size() + t.top_level_by_name.size() + t.members_by_parent_and_name.size());
  return py::make_tuple(core::py::host_dict(t.nodes, s), core::py::host_dict(t.top_level_by_name, s),
                        core::py::host_dict(t.members_by_parent_and_name, s),
                        core::py::host_dict(t.top_level_classes_by_name, s), core::py::host_set(t.static_ids, s));
}

// Indexes the record into empty local tables and then merges that share into the caller's
// containers in place. Those may already hold other files' entries, which is where it differs from
// build_symbol_indexes.
auto py_index_file_symbols(py::handle f, py::handle nodes, py::handle top_level_by_name, py::handle members_by_parent_and_name,
         py::handle top_level_classes_by_name, py::handle static_ids) {
  const Json rec = core::py::record_keys(f, pk::kSymbols);
  rs::SymbolTables t;
  // keeping_partial runs the second lambda also when the first one throws, so entries collected
  // before a failure still reach the caller. That is why t is declared outside both lambdas.
  core::py::keeping_partial([&] { rs::index_file_symbols(rec, t); },
                  [&] {
                    core::py::PyStrings s;
                    core::py::update_mapping(nodes, t.nodes, s);
                    // Several files can declare the same name, so its ids have to be joined with
                    // those already in the host table; a plain overwrite would lose the other
                    // files' ids. The same goes for the class names below.
                    rv::merge_name_index(top_level_by_name, t.top_level_by_name, s);
                    core::py::update_mapping(members_by_parent_and_name, t.members_by_parent_and_name, s);
                    rv::merge_name_index(top_level_classes_by_name, t.top_level_classes_by_name, s);
                    core::py::add_each(static_ids, t.static_ids, s);
                  });
}

// The pass is instantiated for HostTree and receives nodes and members_by_parent_and_name as host
// objects, so its edits land in the caller's dicts without a write-back step. For the same reason
// it needs the GIL throughout.
auto py_associate_cpp_out_of_line(py::handle results, py::object nodes, py::object members_by_parent_and_name,
         py::handle top_level_classes) {
  const Json recs = records_in(results, {"path", "language", "structure", "imports"});
  const rv::PyClassLookup classes(top_level_classes);
  rs::associate_cpp_out_of_line<core::py::HostTree>(recs, classes, nodes, members_by_parent_and_name);
}

auto py_collect_raw_extends(py::handle f, py::handle class_ids, py::handle raw) {
  const Json rec = core::py::record_keys(f, {"path", "structure"});
  rs::IdSet ids;
  rs::RawExtends share;
  core::py::keeping_partial([&] { rs::collect_raw_extends(rec, ids, share); },
                  [&] {
                    core::py::PyStrings s;
                    core::py::add_each(class_ids, ids, s);
                    for (const auto& e : share) {
                      py::object key = s(e.key);
                      // A class id already in raw keeps its entry, and with it the path at index
                      // 0; just the list at index 1 grows. If raw has ("a.rb", ["Base"]) and the
                      // new share is ("b.rb", ["Base", "Mixin"]), the entry becomes ("a.rb",
                      // ["Base", "Mixin"]). Replacing it would drop base texts found in earlier
                      // records.
                      py::object have = core::py::lookup(raw, key);
                      if (!have) {
                        set_item(raw, key, core::py::host_value(e.value, s));
                        continue;
                      }
                      py::object texts = have[py::int_(1)];
                      for (const auto& t : e.value.texts) append_missing(texts, s(t));
                    }
                  });
}

// The returned function captures the tables as owning py::object values, so they live as long as
// it does. The look-up wrappers are made anew inside each call, so a call sees entries added since
// the previous one.
auto py_make_ancestry_resolver(py::object top_level_classes, py::object name_bindings, py::object module_defs) {
  return py::cpp_function(
      [top_level_classes, name_bindings, module_defs](py::handle name, py::handle file_path) -> py::object {
        // None counts as an empty base text and still goes to the resolver; file_path has no such
        // default.
        const std::string text = name.is_none() ? std::string() : name_arg(name, "name");
        const std::string path = name_arg(file_path, "file_path");
        const rv::PyClassLookup classes(top_level_classes);
        const rv::PyBindingLookup bindings(name_bindings);
        const rv::PyModuleDefsLookup defs(module_defs);
        return to_host(rs::BaseResolver(classes, bindings, defs)(text, path));
      },
      py::name("resolve_base"), py::arg("name"), py::arg("file_path"),
      py::doc("The class id one declared base text of a class in file_path resolves to, or None."));
}

// PyChain lets the walk read the host's tables directly, with nothing converted first. A null hit
// means that the walk found no such member, and it has to become None because a null py::object is
// not a Python value.
auto py_resolve_on_class_chain(py::object cls_id, py::object method, py::handle class_bases, py::handle members, py::handle seen) {
  rv::PyChain g{class_bases, members, seen, method};
  py::object hit = rs::walk_class_chain(g, cls_id, std::string_view());
  return hit ? hit : py::object(py::none());
}

auto py_merge_ancestry_links(py::handle results, py::handle class_ids, py::object class_bases, py::handle top_level_classes) {
  const Json recs = records_in(results, {"path", "language", "_impl_types"});
  const rs::IdSet ids = rv::id_set_in(class_ids);
  const rv::PyClassLookup classes(top_level_classes);
  // class_bases goes in twice: as the host object that receives the links, and as a C++ table that
  // class_bases_in reads from it before the pass starts, with the bases as they stood on entry.
  const rs::PairSet links = rs::merge_ancestry_links_into<core::py::HostTree>(class_bases, recs, ids,
                                                                              rv::class_bases_in(class_bases), classes);
  core::py::PyStrings s;
  return core::py::host_set(links, s);
}

}  // namespace

void bind_resolve(py::module_& m) {
  using core::py::def_typed_fn;

  m.def("build_symbol_indexes", &py_build_symbol_indexes, py::arg("results"),
      "(nodes, top_level_by_name, members_by_parent_and_name, top_level_classes_by_name, static_ids) over "
      "the records, C++ out-of-line members associated with their owners.");

  m.def("_index_file_symbols", &py_index_file_symbols,
      py::arg("f"), py::arg("nodes"), py::arg("top_level_by_name"), py::arg("members_by_parent_and_name"),
      py::arg("top_level_classes_by_name"), py::arg("static_ids"),
      "Adds one record's entries to the five tables given.");

  m.def("_associate_cpp_out_of_line", &py_associate_cpp_out_of_line,
      py::arg("results"), py::arg("nodes"), py::arg("members_by_parent_and_name"), py::arg("top_level_classes"),
      "Re-parents each C++ Owner::m definition under its owner class and makes it the owner's member m.");

  // The readers in the template list match the lambda's parameters by position, and so do the
  // py::arg entries after the doc string. A new parameter needs its place in all three.
  def_typed_fn<name_arg, name_arg, lookup_arg<rv::PyPathLookup>, lookup_arg<rv::PyClassLookup>>(
      m, "_resolve_cpp_owner",
      [](const std::string& name, const std::string& path, const rv::PyPathLookup& includes,
         const rv::PyClassLookup& classes) { return rs::resolve_cpp_owner(name, path, includes, classes); },
      "The owner class id of an out-of-line definition, or None when the evidence singles none out.",
      py::arg("name"), py::arg("file_path"), py::arg("include_files"), py::arg("top_level_classes"));

  // over_records gets the pass and its key list as template arguments, so these bindings need no
  // wrapper function above. A key the pass starts to read must be added to that list.
  m.def("build_module_aliases", &over_records<rs::build_module_aliases, pk::kEvidence>, py::arg("results"),
      "File path -> {alias: imported file path}, from imports resolved to one file.");
  m.def("build_name_bindings", &over_records<rs::build_name_bindings, pk::kEvidence>, py::arg("results"),
      "File path -> {local name: (imported file path, imported name)}, from imports resolved to one file.");

  m.def("_collect_raw_extends", &py_collect_raw_extends, py::arg("f"), py::arg("class_ids"), py::arg("raw"),
      "Adds one record's class ids and each class's (file path, declared base texts) to the containers.");

  m.def("_make_ancestry_resolver", &py_make_ancestry_resolver,
      py::arg("top_level_classes"), py::arg("name_bindings"), py::arg("module_defs"),
      "resolve_base(name, file_path) over the three tables, read at each call.");

  def_typed_fn<records_arg<pk::kAncestry>, name_index_arg, bindings_arg>(m, "build_class_ancestry",
      [](const Json& recs, const rs::NameIndex& classes, const rs::NameBindings& bindings) {
        const rs::ClassAncestry a = nogil([&] { return rs::build_class_ancestry(recs, classes, bindings); });
        core::py::PyStrings s;
        return py::make_tuple(core::py::host_set(a.class_ids, s), core::py::host_dict(a.class_bases, s),
                              core::py::host_set(a.merged_links, s));
      }, "(class_ids, class_bases, merged_links) over the records.",
      py::arg("results"), py::arg("top_level_classes"), py::arg("name_bindings"));

  m.def("_resolve_on_class_chain", &py_resolve_on_class_chain,
      py::arg("cls_id"), py::arg("method"), py::arg("class_bases"), py::arg("members"), py::arg("seen"),
      "The first member named method on the class or its ancestors (own class first, bases depth-first "
      "left to right), or None; seen receives every class visited.");

  m.def("_merge_ancestry_links", &py_merge_ancestry_links,
      py::arg("results"), py::arg("class_ids"), py::arg("class_bases"), py::arg("top_level_classes"),
      "Links reopened Ruby declarations and orphan Rust impl blocks through class_bases (in place); returns "
      "the link pairs.");

  m.def("build_inheritance_edges", &over_records<rs::build_inheritance_edges, pk::kInheritance>, py::arg("results"),
      "The map's inheritance rows {subclass, base}, merged-declaration links left out.");

  def_typed_fn<name_arg>(m, "_ctor_type_name", [](const std::string& rhs) { return rs::ctor_type_name(rhs); },
      "The type name a construction text builds, or None.", py::arg("rhs"));

  m.def("_ruby_paths", &over_records<rs::ruby_paths_in, kPathLanguage>, py::arg("results"), "The paths of the Ruby records.");

  // Per-file counterpart of infer_instance_types. It asks the host's class table and Ruby paths
  // lookup by lookup, so it runs with the GIL held and converts neither container.
  def_typed_fn<record_arg<pk::kInstance>, lookup_arg<rv::PyClassLookup>, lookup_arg<rv::PyPathLookup>>(
      m, "_instance_types_for_file",
      [](const Json& rec, const rv::PyClassLookup& classes, const rv::PyPathLookup& ruby) {
        return rs::instance_types_for_file(rec, classes, ruby);
      }, "One record's share of the instance-type table: scope id -> variable -> intervals.",
      py::arg("r"), py::arg("top_level_classes"), py::arg("ruby_paths"));

  // Converting the class table once is worth its cost over a whole run and lets the pass run
  // inside nogil. The lambda returns a C++ table and leaves the conversion to host objects to
  // def_typed_fn.
  def_typed_fn<records_arg<pk::kInstance>, name_index_arg>(m, "infer_instance_types",
      [](const Json& recs, const rs::NameIndex& classes) {
        return nogil([&] { return rs::infer_instance_types(recs, classes); });
      }, "Scope id -> variable -> the line intervals over which it holds an instance of a known class.",
      py::arg("results"), py::arg("top_level_classes"));

  bind_resolve_calls(m);
}

}  // namespace terrain2::bind
