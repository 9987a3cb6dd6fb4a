// The second-generation reindex: the walk over the parse cache beside the
// state's own stat table, then the analyzer's incremental step over the
// session's state.
#include <functional>
#include <string>

#include "colloquy/bind/upkeep/cache_pass.h"
#include "colloquy/upkeep/cache_rules.h"
#include "colloquy/upkeep/generation2.h"
#include "core/py/args.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/own.h"
#include "terrain2/terrain2.h"

namespace colloquy::bind::upkeep {

namespace {

namespace cp = core::py;

// `mapping[name]`, stored as a new dict when absent or None.
py::object item_or_new(py::handle mapping, const char* name, const std::function<py::object()>& make) {
  py::object v = cp::lookup(mapping, py::str(name));
  if (v) return v;
  v = make();
  cp::set_item(mapping, py::str(name), v);
  return v;
}

// An edit session without a parse cache starts from its checkpoint file
// when that holds a cache.
py::object checkpoint_cache(py::module_& m, py::handle session, py::handle root) {
  if (session.is_none() || !cp::truthy(py::getattr(session, "edit_config", py::none()))) return {};
  py::object loaded = m.attr("load_incremental_cache")(root);
  return PyDict_Check(loaded.ptr()) && PyDict_Size(loaded.ptr()) > 0 ? loaded : py::object();
}

py::object incremental_analyze_v2(py::handle session, py::handle root) {
  py::module_ m = agent_module();
  py::object t2 = m.attr("terrain2");
  py::object cache = session_cache(session, [&] { return checkpoint_cache(m, session, root); });
  const CacheTables tables = tables_of(cache);
  py::object state = item_or_new(cache, "v2state", [&] { return t2.attr("incremental_state")(); });

  const std::string resolved = up::resolve_root(cp::fs_path_arg(root, "root"));
  py::dict sig2 = cp::dict_arg(item_or_new(state, "sig2", [] { return py::dict(); }), "the state's sig2");
  CachePass pass(m, resolved, tables, sig2);
  py::object apply = t2.attr("incremental_apply");
  const auto entry = cp::is_own_function(apply, "terrain2", "incremental_apply")
                         ? reinterpret_cast<terrain2::ApplyEntry>(core::own::entry("terrain2", "incremental_apply"))
                         : nullptr;
  if (entry) pass.keep_given();
  // The records of a cold start are most of the session's host values: the
  // collector stays off while they are made, and their keys and short texts
  // are shared (as the map's own conversion shares them).
  const cp::GcPause pause;
  const cp::SharedKeys keys;
  up::walk_pass(resolved, pass);

  py::set current(pass.keys());
  // Code files the state still holds that this walk has no record for.
  py::set deleted(cp::drop_keys_outside(sig2, current));

  // A state that never took a file in starts cold: every code file changed.
  py::object sig2_table = sig2;
  const bool cold = up::start_cold<cp::HostTree>(state, pass.keys(), tables.sig, sig2_table);
  const py::set changed = cold ? current : pass.changed();

  py::object out;
  if (entry) {
    py::tuple args = py::make_tuple(state, pass.keys(), tables.results, changed, deleted, cp::fs_str(resolved));
    out = py::reinterpret_steal<py::object>(entry(args.ptr(), &pass.given()));
    if (!out) throw py::error_already_set();
  } else {
    out = apply(state, pass.keys(), tables.results, changed, deleted, cp::fs_str(resolved));
  }
  py::dict doc = cp::dict_arg(out, "the incremental map");
  add_inventory(m, doc, session, resolved, pass.other(), pass.rows());
  return doc;
}

}  // namespace

void define_second_generation(py::module_& m) {
  m.def("_incremental_analyze_v2", &incremental_analyze_v2, py::arg("session"), py::arg("root"),
        "The map of root through the analyzer's incremental step over the session's parse cache and state.");
}

}  // namespace colloquy::bind::upkeep
