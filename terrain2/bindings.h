// Binding helpers of the terrain2 module, one per layer of the analyzer.
// module.cpp calls them in this order after binding the shared constants.
#pragma once
#include <pybind11/pybind11.h>

namespace terrain2 {

void bind_extract(pybind11::module_& m);       // calls, assignments, flow, mentions, CSS in strings
void bind_declarations(pybind11::module_& m);  // import finders, definition metadata, type shapes
void bind_structure(pybind11::module_& m);     // structure tree and its passes
void bind_filepass(pybind11::module_& m);      // file pass, discovery, import parsing and resolution
void bind_resolve(pybind11::module_& m);       // symbol tables, call resolution, references
void bind_assemble(pybind11::module_& m);      // map assembly, driver, incremental apply, command line

}  // namespace terrain2
