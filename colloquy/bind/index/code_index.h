// The code index's binding, shared by its files: the instance of the class
// `CodeIndex` (the refined map's own host objects as the shared members, the
// core's tables beside them, each derived table made a host value on first
// access and then the same object on every access), the query arguments,
// and the parts that define the class. The kit's headers come with it.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/bind/index/host_release.h"
#include "colloquy/bind/index/host_rows.h"
#include "colloquy/index/binding_queries.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/host_queries.h"
#include "colloquy/index/members.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/host_values.h"
#include "core/py/strings.h"
#include "core/py/typed_methods.h"
#include "core/reclaim.h"
#include "refiner/bind/host_values.h"
#include "refiner/refiner.h"

namespace colloquy::bind::index {

namespace ix = colloquy::index;
namespace cp = core::py;
using cp::def_typed;
// The view the layer's walks take of the host's values.
using Tree = cp::HostTree;

struct PyCodeIndex {
  PyCodeIndex() = default;
  PyCodeIndex(const PyCodeIndex&) = delete;
  PyCodeIndex& operator=(const PyCodeIndex&) = delete;
  // The core's tables are freed off the caller's path, and so are the host
  // objects held (host_release.h).
  ~PyCodeIndex() {
    core::release_later(std::move(core));
    core::release_later(std::move(outline_tables));
    std::vector<PyObject*> held;
    skim_pieces->hand_over(held);
    node_pieces->hand_over(held);
    if (node_strs) node_strs->hand_over(held);
    for (PyObject* o : binding_strs)
      if (o != nullptr) held.push_back(o);
    held.insert(held.end(), bound_names.begin(), bound_names.end());
    rows.hand_over(held);
    if (mentions_made) held.push_back(mentions_made.release().ptr());
    for (auto& [name, value] : members)
      if (value) held.push_back(value.release().ptr());
    members.clear();
    let_go_later(std::move(held));
    core::release_later(std::shared_ptr<refiner::host::SkimPieces>(std::move(skim_pieces)));
    core::release_later(std::shared_ptr<refiner::host::NodePieces>(std::move(node_pieces)));
  }

  std::shared_ptr<ix::CodeIndex> core;
  // The outlines' complete tables while `skims_full` is not yet made: its
  // texts are made from them on first access (then these go).
  std::shared_ptr<const refiner::skims::Tables> outline_tables;
  // The core's rows by the host records they came from, for the index
  // made after this one: kept by an index the upkeep made to replace
  // another, which is what the upkeep replaces in its turn.
  HostRows rows;
  bool keeps_pieces = false;
  // The outlines' table pieces by the host records they were read from.
  std::unique_ptr<refiner::host::SkimPieces> skim_pieces = std::make_unique<refiner::host::SkimPieces>();
  // The node records the refined map's parse made, by file record.
  std::unique_ptr<refiner::host::NodePieces> node_pieces = std::make_unique<refiner::host::NodePieces>();
  ix::MemberTable<cp::HostTree> members;
  py::object& at(const char* name) { return members.at(name); }
  // The strs the derived tables share while some naming them are yet to be
  // made (members.cpp): the host's node ids by text, and each binding's id
  // by its place in the core's table (made by whichever of `bindings` and
  // `binding_names` comes first; null where none is made yet).
  std::shared_ptr<cp::HeldStrs> node_strs;
  std::vector<PyObject*> binding_strs;
  // Each binding's name as `bindings` took it from the defs map, by place
  // (made with `bindings`, for `binding_names` when it comes later).
  std::vector<PyObject*> bound_names;
  // The host's mention map as it was made (null before): then the core's
  // table is let go, and linking reads this one.
  py::object mentions_made;
};

using CodeIndexClass = py::class_<PyCodeIndex>;

// construct.cpp: CodeIndex(data, source_root) made to replace `before` (a
// CodeIndex of the module's own class, or anything else: no predecessor),
// taking the rows of the records it shares with it.
py::object index_after(const py::object& data, const py::object& source_root, const py::object& before);
// Whether cls is the module's own CodeIndex class.
bool is_own_index_class(const py::object& cls);

// members.cpp: a member, made on first access when it is a derived table.
py::object member(PyCodeIndex& self, const std::string& name);

// queries.cpp: the source root as text (None as nothing), and the query
// arguments, read as def_typed's readers.
std::optional<std::string> root_text(PyCodeIndex& self);
// A symbol name argument: a text as it is, a number as its printed form;
// any other value raises TypeError naming the argument.
std::string query_name(py::handle obj, const char* what);
// A name the model gave a query, an absolute path inside the project root
// taken as the root-relative path the index keys files by.
std::string index_name(PyCodeIndex& self, py::handle obj, const char* what);
// The same, None as no name.
std::optional<std::string> opt_index_name(PyCodeIndex& self, py::handle obj, const char* what);
// A node id argument: a str, else KeyError of the value.
std::string node_id(py::handle id, const char* what);
// Whether the module's tool-name aliasing is on, read at use.
bool aliasing_on();
// The module's attribute `name`, looked up at each call (a sibling module, a setting).
py::object module_attr(const char* name);

// A core query q(core, args...) run with the host lock released.
template <class Query>
auto released(Query query) {
  return [query](PyCodeIndex& self, const auto&... a) {
    std::shared_ptr<ix::CodeIndex> core_index = self.core;
    return cp::nogil([&] { return query(*core_index, a...); });
  };
}

// A core query q(core, args...) run as it is, with the host lock held.
template <class Query>
auto direct(Query query) {
  return [query](PyCodeIndex& self, const auto&... a) { return query(*self.core, a...); };
}

// The index as the host of the layer's queries over host values
// (colloquy/index/host_queries.h).
struct IndexCalls {
  PyCodeIndex& self;
  py::object member(const char* name) { return index::member(self, name); }
  void keep(const char* name, py::object v) { self.members[name] = std::move(v); }
  bool aliasing() { return aliasing_on(); }
  template <class F>
  auto released(F&& f) {
    return cp::nogil(std::forward<F>(f));
  }
  py::object third_party(const py::object& records, const py::object& calls) {
    return module_attr("terrain2").attr("build_third_party")(records, calls);
  }
  py::object scan_markup(const py::object& root, const py::object& cache) {
    return module_attr("pinmark").attr("analyze_directory")(root, py::arg("cache") = cache);
  }
  py::object list_member(const char* name) { return cp::list_arg(member(name), name); }
  std::vector<std::string> names(const py::object& items, const char* what) { return cp::name_items(items, what); }
  std::string root_path(const py::object& root) { return cp::fs_path_arg(root, "source_root"); }
  std::optional<std::string> root_text() { return index::root_text(self); }
  std::string aliased_note(const char* text) {
    return cp::str_arg(module_attr("_alias_text")(py::str(text)), "the aliased note");
  }
  std::vector<std::string> skipped_names(const py::object& root);  // files.cpp
  py::object project_files();                                      // files.cpp
  double grep_time_limit() { return module_attr("GREP_TIME_LIMIT_S").cast<double>(); }
};

// A layer query q(core, host, args...) on this index.
template <class Query>
auto on_host(Query query) {
  return [query](PyCodeIndex& self, const auto&... a) {
    std::shared_ptr<ix::CodeIndex> core_index = self.core;
    IndexCalls host{self};
    return query(*core_index, host, a...);
  };
}

// A core query on a name that a binding id gets a refusal for.
template <ix::ValueQuery Q, auto Query>
auto refusing() {
  return on_host(&ix::Refusing<Q, Query>::template run<Tree, IndexCalls>);
}

// A listing of a name, or of the whole repository without one.
template <ix::ValueQuery Q, auto List>
auto listing() {
  return on_host(&ix::NamedListing<Q, List>::template run<Tree, IndexCalls>);
}

// The parts of the class, defined in this order.
void define_construction(CodeIndexClass& cls);  // the constructor
void define_members(CodeIndexClass& cls);       // every member as a property
void define_queries(CodeIndexClass& cls);       // rows, stamps, resolution, call tree, callers, hierarchy
void define_cards(CodeIndexClass& cls);         // cards, mentions, linking
void define_listings(CodeIndexClass& cls);      // listings, source
void define_flow(py::module_& m, CodeIndexClass& cls);  // backflow, forwardflow, profile, trace_path
void define_files(CodeIndexClass& cls);         // skim_source, the raw inventory
void define_markup(CodeIndexClass& cls);        // the anchor index and its queries
void define_search(CodeIndexClass& cls);        // grep, list_files (files.cpp)

}  // namespace colloquy::bind::index
