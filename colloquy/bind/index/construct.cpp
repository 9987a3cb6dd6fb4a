// The code index's construction: the shared members from the refined map,
// the core's copy of what its tables read and its build beside the
// outlines' read, the dispatch tier's candidate entries and tables, the
// outlines, then the late members.
#include "colloquy/bind/index/code_index.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "colloquy/index/code_index.h"
#include "colloquy/index/members.h"
#include "colloquy/index/record_tables.h"
#include "core/py/host_tree.h"
#include "core/py/own.h"
#include "refiner/bind/host_values.h"
#include "refiner/refiner.h"

namespace colloquy::bind::index {

namespace {

// What the construction asks of the module: the refiner's calls, a path.
// The refiner's own call-edge count runs no host code, so it is made while
// the core builds (CallEdges): the shared members take None in its place
// until then. One the host put in place is called where it always was.
// The refiner's own parse copies the node records of the files the index
// replaced holds unchanged (refiner's NodePieces).
struct ConstructionHost {
  py::module_& m;
  const refiner::host::NodePieces* before;
  refiner::host::NodePieces* after;
  bool defer_edges = cp::is_own_function(m.attr("load_call_edges"), "refiner", "load_call_edges");
  bool parsed = false;
  py::object parse(const py::object& data) {
    py::object fn = m.attr("parse");
    const refiner::host::ParseReusingEntry reusing = refiner::host::parse_reusing_entry();
    py::object out;
    if (reusing != nullptr && cp::is_own_function(fn, "refiner", "parse")) {
      out = py::reinterpret_steal<py::object>(reusing(data.ptr(), before, after));
      if (!out) throw py::error_already_set();
    } else {
      out = fn(data);
    }
    parsed = true;
    return out;
  }
  py::object call_edges(const py::object& data) {
    return defer_edges ? py::none() : py::object(m.attr("load_call_edges")(data));
  }
  py::object path(const py::object& v) { return py::module_::import("pathlib").attr("Path")(v); }
};

// The member `edges`, counted once. Its failure comes before those of every
// later step (as when it was counted right after the parse): a later step
// that fails first has it counted, so that its failure is the one raised.
struct CallEdges {
  py::module_& m;
  py::handle data;
  std::optional<py::object> value;
  std::exception_ptr failure;
  void count() {
    if (value || failure) return;
    try {
      value = m.attr("load_call_edges")(data);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Raises the count's failure, else the one being handled.
  [[noreturn]] void before_rethrow() {
    count();
    if (failure) std::rethrow_exception(failure);
    throw;
  }
};

bool own_skims(py::module_& m) { return cp::is_own_function(m.attr("build_skims"), "refiner", "build_skims"); }

// The build's host: the late tables converted, then (with the refiner's own
// `build_skims`) the outlines' map tables read, on this thread while the core
// builds on its own; a failure of that read is raised where build_skims
// would have raised it.
class HostBuild final : public ix::BuildHost {
 public:
  HostBuild(py::object enriched, py::module_& m, py::handle data, PyCodeIndex& self, const PyCodeIndex* before,
            CallEdges& edges)
      : enriched_(std::move(enriched)), m_(m), data_(data), self_(self), before_(before), edges_(edges) {}
  ix::MapTables late_tables() override {
    return host_late_tables(enriched_, self_.rows, before_ == nullptr ? nullptr : &before_->rows);
  }
  void meanwhile() override {
    edges_.count();
    try {
      refiner::host::MapTablesReusingEntry read = refiner::host::map_tables_reusing_entry();
      if (read == nullptr || refiner::host::candidates_entry() == nullptr || !own_skims(m_)) return;
      refiner::skims::Tables tables;
      const refiner::host::SkimPieces* earlier = before_ == nullptr ? nullptr : before_->skim_pieces.get();
      const refiner::host::KnownPrints known{&HostRows::find_print, &self_.rows};
      refiner::host::SkimPieces* kept = self_.keeps_pieces ? self_.skim_pieces.get() : nullptr;
      if (read(data_.ptr(), &tables, earlier, kept, known) != 0) throw py::error_already_set();
      outlines = std::move(tables);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  void released(const std::function<void()>& f) override { cp::nogil(f); }
  bool spans_ahead() const override { return self_.keeps_pieces; }

  std::optional<refiner::skims::Tables> outlines;
  std::exception_ptr failure;

 private:
  py::object enriched_;
  py::module_& m_;
  py::handle data_;
  PyCodeIndex& self_;
  const PyCodeIndex* before_;
  CallEdges& edges_;
};

// [dispatch construction] The dispatch tier of the core's expansion: its
// candidate entries go onto the host's own candidate list (each entry's
// sites the proven edge record's own list), before the skims read it. Its
// tables are derived tables, made from the core's on first access.
void set_pending_members(PyCodeIndex& self) {
  py::object target = cp::list_arg(self.at("candidate_edges"), "candidate_edges");
  py::object edges = cp::list_arg(self.at("enriched")["edges"], "edges");
  ix::append_candidate_entries<cp::HostTree>(*self.core, target, edges);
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

std::unique_ptr<PyCodeIndex> construct_from(const py::object& data, const py::object& source_root,
                                            const PyCodeIndex* before, bool keep) {
  cp::dict_arg(data, "CodeIndex data");
  ready_release();  // here, as its start runs host code that a deallocation must not
  cp::GcPause pause;  // the refined map and the tables are many new containers
  py::module_ m = py::module_::import("colloquy");
  auto self = std::make_unique<PyCodeIndex>();
  self->keeps_pieces = keep;
  self->rows.keeping = keep;
  self->rows.parsed_files = self->node_pieces.get();
  if (before != nullptr && !before->keeps_pieces) before = nullptr;  // it kept nothing to take
  ConstructionHost calls{m, before == nullptr ? nullptr : before->node_pieces.get(),
                        keep ? self->node_pieces.get() : nullptr};
  CallEdges edges{m, data, std::nullopt, nullptr};
  try {
    ix::set_shared_members<cp::HostTree>(self->members, calls, data, source_root);
  } catch (...) {
    if (!calls.parsed || !calls.defer_edges) throw;  // the parse's own failure comes first
    edges.before_rethrow();
  }
  if (!calls.defer_edges) edges.value = self->members.at("edges");
  py::object enriched = self->members.at("enriched");
  HostBuild host(enriched, m, data, *self, before, edges);
  const HostRows* earlier = before == nullptr ? nullptr : &before->rows;
  try {
    self->core =
        std::make_shared<ix::CodeIndex>(ix::build_beside(host_tables(enriched, self->rows, earlier, &self->node_pieces->copied_from), host));
  } catch (...) {
    edges.before_rethrow();
  }
  self->node_pieces->copied_from.clear();  // the earlier records are the earlier index's
  edges.count();  // made beside the build unless no thread could be had
  if (edges.failure) std::rethrow_exception(edges.failure);
  self->members["edges"] = *edges.value;
  set_pending_members(*self);
  set_outlines(*self, m, data, host);
  ix::set_late_members<cp::HostTree>(self->members);
  return self;
}

std::unique_ptr<PyCodeIndex> construct(const py::object& data, const py::object& source_root) {
  return construct_from(data, source_root, nullptr, false);
}

}  // namespace

bool is_own_index_class(const py::object& cls) { return cls.ptr() == py::type::of<PyCodeIndex>().ptr(); }

py::object index_after(const py::object& data, const py::object& source_root, const py::object& before) {
  const PyCodeIndex* earlier = py::isinstance<PyCodeIndex>(before) ? &before.cast<const PyCodeIndex&>() : nullptr;
  return py::cast(construct_from(data, source_root, earlier, true));
}

void define_construction(CodeIndexClass& cls) {
  cls.def(py::init(&construct), py::arg("data"), py::arg("source_root") = py::none());
}

}  // namespace colloquy::bind::index
