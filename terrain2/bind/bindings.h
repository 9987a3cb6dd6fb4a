// Binding helpers of the terrain2 module, one file per layer of the
// analyzer (bind_<layer>.cpp). module.cpp calls them in this order after
// binding the shared constants.
#pragma once
#include <pybind11/pybind11.h>

namespace terrain2 {

void bind_calls(pybind11::module_& m);         // call sites, control flow, CSS in Python strings
void bind_assignments(pybind11::module_& m);   // assignments and name mentions
void bind_declarations(pybind11::module_& m);  // import finders and definition metadata
void bind_types(pybind11::module_& m);         // bases, fields, synthesized type items
void bind_structure(pybind11::module_& m);     // structure tree and its passes
void bind_synth_a(pybind11::module_& m);       // C++ builder, function expressions, Go receivers
void bind_synth_b(pybind11::module_& m);      // constructors, Rust trait signatures, Ruby accessors
void bind_filepass(pybind11::module_& m);      // file pass, discovery, import parsing and resolution
void bind_filepass_driver(pybind11::module_& m);  // analyze_file and classify_and_analyze
void bind_resolve(pybind11::module_& m);       // symbol tables, call resolution, references
void bind_resolve_calls(pybind11::module_& m);  // call resolver, call edges and the references table
void bind_assemble(pybind11::module_& m);      // map assembly, driver, command line
void bind_coupling(pybind11::module_& m);      // per-file coupling meta
void bind_incremental(pybind11::module_& m);   // incremental state and apply

}  // namespace terrain2
