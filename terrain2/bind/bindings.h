// Binding helpers of the terrain2 module, one file per layer of the
// analyzer (bind/<layer>.cpp). module.cpp calls them in this order after
// binding the shared constants.
#pragma once
#include <pybind11/pybind11.h>
#include "terrain2/bind/layer.h"

namespace terrain2::bind {

void bind_extract(pybind11::module_& m);       // call sites, control flow, CSS in strings, assignments, mentions
void bind_declarations(pybind11::module_& m);  // import finders, definition metadata, bases, fields, synthesized types
void bind_structure(pybind11::module_& m);     // structure tree, its passes and the language builders
void bind_filepass(pybind11::module_& m);      // file pass, discovery, import parsing and resolution
void bind_resolve(pybind11::module_& m);       // symbol tables, ancestry, call resolution, edges, references
void bind_resolve_calls(pybind11::module_& m); // (part of bind_resolve) call resolution, edges, references
void bind_assemble(pybind11::module_& m);      // map assembly, driver, command line, coupling meta
void bind_incremental(pybind11::module_& m);   // incremental state and apply

}  // namespace terrain2::bind
