// The agent module's binding: the load-time setup and, one file per folder of
// the core, the shims it defines.
#pragma once
#include <pybind11/pybind11.h>

namespace colloquy::bind {

namespace py = pybind11;

// setup.cpp: fills a new module in the fixed load order.
void run_setup(py::module_& m);

// settings.cpp: the agent's text functions, at their load steps.
void bind_call_arguments(py::module_& m);  // the named-argument patterns
void bind_arg_binder(py::module_& m);      // _bind_args
void bind_markdown(py::module_& m);        // Markdown, link defusing, regex repair

// index.cpp: the class CodeIndex.
void define_code_index(py::module_& m);

}  // namespace colloquy::bind
