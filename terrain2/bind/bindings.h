// Binding helpers of the terrain2 module, one per layer of the analyzer
// (bind/<layer>.cpp, with the files beside it that bind the layer's other
// concerns). module.cpp calls the layers' in this order after binding the
// shared constants; each calls its parts.
#pragma once
#include <pybind11/pybind11.h>
#include "terrain2/bind/layer.h"

namespace terrain2::bind {

void bind_extract(pybind11::module_& m);       // call sites, control flow, CSS in strings, assignments, mentions
void bind_declarations(pybind11::module_& m);  // import finders, definition metadata, bases, fields, synthesized types
void bind_structure(pybind11::module_& m);     // structure tree, its passes and the language builders
void bind_filepass(pybind11::module_& m);      // file pass, discovery, import parsing and resolution
void bind_resolve(pybind11::module_& m);       // symbol tables, ancestry, call resolution, edges, references
void bind_assemble(pybind11::module_& m);      // map assembly, driver, command line, coupling meta
void bind_incremental(pybind11::module_& m);   // incremental state and apply

// The layers' parts.
void bind_structure_builders(pybind11::module_& m);  // structure_builders.cpp: the language builders
void bind_resolve_calls(pybind11::module_& m);       // calls.cpp: call resolution, edges, references
void bind_scope_tables(pybind11::module_& m);        // scope_tables.cpp
void bind_driver(pybind11::module_& m);              // driver.cpp: the directory driver, the inventories
void bind_command_line(pybind11::module_& m);        // command_line.cpp

// The module's analyze_directory as bound (wrapped by the big-stack
// decorator), to tell whether a host replaced it.
extern PyObject* bound_driver;

}  // namespace terrain2::bind
