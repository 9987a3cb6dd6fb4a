// The code index's construction: the shared members from the refined map,
// the core's copy of what its tables read and its build, the dispatch tier's
// candidate entries and tables, then the late members.
#include "colloquy/bind/index/code_index.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "colloquy/index/code_index.h"
#include "colloquy/index/record_tables.h"
#include "core/py/host_tree.h"
#include "core/py/own.h"
#include "refiner/bind/host_values.h"
#include "refiner/refiner.h"

namespace colloquy::bind::index {

namespace {

py::object root_path(py::handle argument, py::handle map_root) {
  py::object path = py::module_::import("pathlib").attr("Path");
  if (!argument.is_none()) return path(argument);
  if (PyUnicode_Check(map_root.ptr()) && PyUnicode_GetLength(map_root.ptr()) > 0) return path(map_root);
  return py::none();
}

// The refined map's value when it is not empty, else a new empty list.
py::object shared_or_new_list(py::handle value) {
  if (cp::truthy(value)) return py::reinterpret_borrow<py::object>(value);
  return py::list();
}

// --- the core's copy: only what its tables read ---------------------------

// An import record reduced to what the backward walk reads of it.
core::Json import_facts(py::handle imports) {
  core::Json out = core::Json::array();
  if (!PyList_Check(imports.ptr())) return out;
  for (py::handle rec : imports)
    out.push_back(PyDict_Check(rec.ptr()) ? cp::record_keys(rec, {"source", "resolved"}) : core::Json::object());
  return out;
}

// File records without their structure: the node table comes converted
// whole, and the host side hands the import records out (the core keeps
// their source and resolved paths).
core::Json file_records(py::handle files) {
  if (!PyList_Check(files.ptr())) return cp::from_python(files);
  core::Json out = core::Json::array();
  for (py::handle rec : files) {
    core::Json slim = cp::record_keys(rec, {"path", "language", "line_count", "docstring"});
    if (py::object imports = cp::HostTree::field(py::reinterpret_borrow<py::object>(rec), "imports"))
      core::append_key(slim, "imports", import_facts(imports));
    out.push_back(std::move(slim));
  }
  return out;
}

// The tables only the build's later steps read, made while it runs.
constexpr const char* kLateTables[] = {"external_calls", "defs"};

// The core's copy of the refined map: the tables its build reads, reduced
// to what it reads of them; the late tables are null in their places.
core::Json core_copy(py::handle enriched) {
  core::Json out = core::Json::object();
  for (const char* key : {"symbols", "files", "edges", "references", "inheritance", "candidate_edges"}) {
    py::object value = cp::get_item(enriched, key);
    core::append_key(out, key, std::string_view(key) == "files" ? file_records(value) : cp::from_python(value));
  }
  for (const char* key : kLateTables) core::append_key(out, key, nullptr);
  py::object flow = cp::get_item(enriched, "flow");
  core::append_key(out, "flow", PyDict_Check(flow.ptr()) ? core::Json::object() : cp::from_python(flow));
  return out;
}

// The late tables whole: the listings and the data-flow walks read every entry.
core::Json late_copy(py::handle enriched) {
  core::Json out = core::Json::object();
  for (const char* key : kLateTables) core::append_key(out, key, cp::from_python(cp::get_item(enriched, key)));
  return out;
}

bool own_skims(py::module_& m) { return cp::is_own_function(m.attr("build_skims"), "refiner", "build_skims"); }

// The build's host: the late tables converted, then (with the refiner's own
// `build_skims`) the outlines' map tables read, on this thread while the core
// builds on its own; a failure of that read is raised where build_skims
// would have raised it.
class HostBuild final : public ix::BuildHost {
 public:
  HostBuild(py::handle enriched, py::module_& m, py::handle data) : enriched_(enriched), m_(m), data_(data) {}
  core::Json late_tables() override { return late_copy(enriched_); }
  void meanwhile() override {
    try {
      refiner::host::MapTablesEntry read = refiner::host::map_tables_entry();
      if (read == nullptr || refiner::host::candidates_entry() == nullptr || !own_skims(m_)) return;
      refiner::skims::Tables tables;
      if (read(data_.ptr(), &tables) != 0) throw py::error_already_set();
      outlines = std::move(tables);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  void released(const std::function<void()>& f) override { cp::nogil(f); }

  std::optional<refiner::skims::Tables> outlines;
  std::exception_ptr failure;

 private:
  py::handle enriched_;
  py::module_& m_;
  py::handle data_;
};

void set_shared_members(PyCodeIndex& self, py::module_& m, py::handle data, py::handle source_root) {
  auto& mb = self.members;
  py::object enriched = m.attr("parse")(data);
  mb["enriched"] = enriched;
  mb["raw"] = py::reinterpret_borrow<py::object>(data);
  mb["nodes"] = enriched["symbols"];
  mb["edges"] = m.attr("load_call_edges")(data);
  mb["third_party"] = enriched["third_party"];
  mb["other_files"] = enriched["other_files"];
  mb["source_root"] = root_path(source_root, enriched["root"]);
  mb["_markup"] = py::none();
  mb["markup_cache"] = py::dict();
  mb["candidate_edges"] = enriched["candidate_edges"];
  mb["references"] = enriched["references"];
}

// [dispatch construction] The dispatch tier of the core's expansion: its
// candidate entries go onto the host's own candidate list (each entry's
// sites the proven edge record's own list), before the skims read it; then
// the dispatch tables.
void set_pending_members(PyCodeIndex& self) {
  py::object target = cp::list_arg(self.at("candidate_edges"), "candidate_edges");
  py::object edges = cp::list_arg(self.at("enriched")["edges"], "edges");
  ix::append_candidate_entries<cp::HostTree>(*self.core, target, edges);
  const ix::CodeIndex& core = *self.core;
  self.members["overridden_by"] = ids_table(core.overridden_by);
  self.members["dispatch_bases_of"] = ids_table(core.dispatch_bases_of);
  self.members["dispatch_hubs"] = cp::str_set(core.dispatch_hubs);
  self.members["dispatch_callers_of"] = ids_table(core.dispatch_callers_of);
  self.members["dispatch_callees_of"] = ids_table(core.dispatch_callees_of);
}

// The outlines: with the refiner's own `build_skims`, its tables are
// completed here (where it would read them) and the texts made on first
// access; else the function found is called.
void set_outlines(PyCodeIndex& self, py::module_& m, py::handle data, HostBuild& early) {
  py::object candidates = self.members.at("candidate_edges");
  const refiner::host::CandidatesEntry add_candidates = refiner::host::candidates_entry();
  if ((early.outlines || early.failure) && own_skims(m) && add_candidates != nullptr) {
    if (early.failure) std::rethrow_exception(early.failure);
    if (add_candidates(candidates.ptr(), &*early.outlines) != 0) throw py::error_already_set();
    self.outline_tables = std::make_shared<const refiner::skims::Tables>(std::move(*early.outlines));
    return;
  }
  self.members["skims_full"] =
      m.attr("build_skims")(data, py::arg("candidate_edges") = candidates, py::arg("max_steps") = py::none());
}

void set_late_members(PyCodeIndex& self, py::module_& m, py::handle data, HostBuild& early) {
  auto& mb = self.members;
  py::object enriched = mb.at("enriched");
  set_outlines(self, m, data, early);
  mb["defs"] = enriched["defs"];
  mb["flow"] = enriched["flow"];
  mb["external_calls"] = enriched["external_calls"];
  mb["unindexed"] = shared_or_new_list(enriched["unindexed"]);
  mb["skipped_dirs"] = shared_or_new_list(enriched["skipped_dirs"]);
  mb["_observed_node_ids"] = py::set();
}

std::unique_ptr<PyCodeIndex> construct(py::object data, py::object source_root) {
  cp::dict_arg(data, "CodeIndex data");
  cp::GcPause pause;  // the refined map and the tables are many new containers
  py::module_ m = py::module_::import("colloquy");
  auto self = std::make_unique<PyCodeIndex>();
  set_shared_members(*self, m, data, source_root);
  HostBuild host(self->members.at("enriched"), m, data);
  self->core = std::make_shared<ix::CodeIndex>(ix::build_beside(core_copy(self->members.at("enriched")), host));
  set_pending_members(*self);
  set_late_members(*self, m, data, host);
  return self;
}

}  // namespace

void define_construction(CodeIndexClass& cls) {
  cls.def(py::init(&construct), py::arg("data"), py::arg("source_root") = py::none());
}

}  // namespace colloquy::bind::index
