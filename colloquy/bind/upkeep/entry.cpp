// The reindex entry (the second generation, falling back to or verified
// against the first), and the index refresh after a write and its restore.
#include <string>

#include "colloquy/bind/upkeep/upkeep.h"
#include "colloquy/upkeep/refresh.h"
#include "core/py/bridge.h"
#include "core/py/host_tree.h"
#include "core/py/json_text.h"

namespace colloquy::bind::upkeep {

namespace cp = core::py;

void ModuleHost::note(const std::string& line) {
  py::module_::import("sys").attr("stderr").attr("write")(cp::str_of(line));
}

std::string ModuleHost::map_text(py::handle doc) {
  return cp::dumps_host(doc, core::DumpOptions::spaced(true), cp::NonJson::as_text);
}

void define_refresh(py::module_& m) {
  using Tree = cp::HostTree;
  using V = py::object;
  // Setup wraps the entry for a big stack.
  m.def("_incremental_analyze", &hosted<up::reindex_entry<Tree, ModuleHost>, V, V>, py::arg("session"), py::arg("root"),
        "The reindex entry: the second generation, falling back to (or verified against) the first.");

  m.def("_reindex_after_write", &hosted<up::reindex_after_write<Tree, ModuleHost>, V, V, V>, py::arg("session"),
        py::arg("index"), py::arg("root"),
        "Reindexes root and makes the session's new CodeIndex (the old one's source root and markup cache).");
  m.def("_restore_index", &hosted<up::restore_index<Tree, ModuleHost>, V, V, V>, py::arg("session"),
        py::arg("source_root"), py::arg("raw"), "A new CodeIndex over a snapshot's raw map, made the session's index.");
}

}  // namespace colloquy::bind::upkeep
