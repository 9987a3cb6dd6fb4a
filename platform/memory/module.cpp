// memory: the per-project state directory and note store (placeholder).
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(memory, m) {
  m.doc() = "Per-project state directory and note store.";
  // The note types (the agent's remember tool enumerates them at load).
  m.attr("TYPES") = py::make_tuple("convention", "gotcha", "decision", "finding", "preference");
}
