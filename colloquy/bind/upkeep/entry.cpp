// The reindex entry (the second generation, falling back to or verified
// against the first), and the index refresh after a write and its restore.
#include <optional>
#include <string>

#include "colloquy/bind/upkeep/upkeep.h"
#include "colloquy/upkeep/cache_rules.h"
#include "colloquy/upkeep/generation2.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/host_tree.h"
#include "core/py/host_values.h"
#include "core/py/json_text.h"
#include "core/py/own.h"

namespace colloquy::bind::upkeep {

namespace {

namespace cp = core::py;

void write_stderr(const std::string& line) {
  py::module_::import("sys").attr("stderr").attr("write")(cp::str_of(line));
}

// Drops the second generation's state, so its next call starts cold.
void wipe_state(py::handle session) {
  if (py::object cache = up::parse_cache_of<cp::HostTree>(py::reinterpret_borrow<py::object>(session)))
    cp::discard(cache, py::str("v2state"));
}

std::string map_text(py::handle doc) {
  return cp::dumps_host(doc, core::DumpOptions::spaced(true), cp::NonJson::as_text);
}

// The second generation's map, or (verify mode) the first's when the two
// differ; a core error comes out as the host exception it maps to.
py::object second_or_verified(py::module_& m, py::handle session, py::handle root) {
  return cp::host_errors([&] {
    py::object second = m.attr("_incremental_analyze_v2")(session, root);
    if (!up::verify_on()) return second;
    py::object first = m.attr("_incremental_analyze_v1")(session, root);
    const std::string second_text = map_text(second);
    const std::optional<std::string> diverged = up::divergence(second_text, map_text(first));
    if (!diverged) return second;
    write_stderr(*diverged);
    wipe_state(session);
    return first;
  });
}

py::object incremental_analyze(py::handle session, py::handle root) {
  py::module_ m = agent_module();
  if (up::second_generation_on()) {
    std::string failure;
    try {
      return second_or_verified(m, session, root);
    } catch (py::error_already_set& e) {
      if (!cp::ordinary_error(e)) throw;
      failure = up::failure_line(cp::error_type_name(e), std::string(py::str(e.value())));
    }
    write_stderr(failure);
    wipe_state(session);
  }
  return m.attr("_incremental_analyze_v1")(session, root);
}

py::object reindex_after_write(py::handle session, py::handle index, py::handle root) {
  py::module_ m = agent_module();
  py::object data = m.attr("_incremental_analyze")(session, root);
  py::object fresh = m.attr("CodeIndex")(data, index.attr("source_root"));
  fresh.attr("markup_cache") = index.attr("markup_cache");
  if (!session.is_none()) py::setattr(session, "index", fresh);
  return fresh;
}

py::object restore_index(py::handle session, py::handle source_root, py::handle raw) {
  py::module_ m = agent_module();
  py::object fresh = m.attr("CodeIndex")(raw, source_root);
  if (session.is_none()) return fresh;
  py::object live = py::getattr(session, "index", py::none());
  if (!live.is_none()) fresh.attr("markup_cache") = live.attr("markup_cache");
  py::setattr(session, "index", fresh);
  return fresh;
}

}  // namespace

void define_refresh(py::module_& m) {
  // Setup wraps the entry for a big stack.
  m.def("_incremental_analyze", &incremental_analyze, py::arg("session"), py::arg("root"),
        "The reindex entry: the second generation, falling back to (or verified against) the first.");

  m.def("_reindex_after_write", &reindex_after_write, py::arg("session"), py::arg("index"), py::arg("root"),
        "Reindexes root and makes the session's new CodeIndex (the old one's source root and markup cache).");
  m.def("_restore_index", &restore_index, py::arg("session"), py::arg("source_root"), py::arg("raw"),
        "A new CodeIndex over a snapshot's raw map, made the session's index.");
}

}  // namespace colloquy::bind::upkeep
