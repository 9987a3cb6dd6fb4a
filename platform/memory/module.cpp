// memory: the per-project state directory and note store (placeholder).
#include <pybind11/pybind11.h>

PYBIND11_MODULE(memory, m) { m.doc() = "Per-project state directory and note store."; }
