// Binding helper: one file's fragment and post record read from the caller's
// state, as the core's merge reads them (their shape) and as the map hands
// them out (its host entries).
#pragma once
#include <array>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "terrain2/assemble/merge.h"
#include "core/py/watch.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::host_values {

namespace py = pybind11;
using core::py::Watch;

// A file's fragment and post record, and per table, in the fragment's
// order, the key and what the map's section holds under it: an edge row
// (its sites the fragment's list), a reference row, the fragment's external
// list, a defs scope made for the map (its lists copied), the fragment's
// flow value. `watch` tells later whether all of it is unchanged; an entry
// that cannot be watched (a derived type, an unusual value) leaves the file
// unwatched, to be read again at each step.
struct HostFile {
  py::object frag, post;
  Watch watch;
  bool watched = true;
  std::array<std::vector<std::pair<py::object, py::object>>, assemble::kTables> entries;
};

// Reads the entry `key` of the state's `frag` and `post` sections (dicts); a
// missing key raises KeyError, a malformed entry the error of its section.
assemble::FragmentShape read_fragment(PyObject* frag_section, PyObject* post_section, PyObject* key, HostFile& out);

}  // namespace terrain2::bind::host_values
