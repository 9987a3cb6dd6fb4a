// The agent module's binding: the load-time setup and, one file per folder of
// the core, the shims it defines.
#pragma once
#include <pybind11/pybind11.h>

namespace colloquy::bind {

namespace py = pybind11;

// setup.cpp: fills a new module in the fixed load order.
void run_setup(py::module_& m);

}  // namespace colloquy::bind
