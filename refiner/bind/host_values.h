// The outlines' tables read off a host map document in two parts, so that a
// sibling's binding can read the map's part early (while its own C++ works)
// and the candidates once it has them. The refiner offers both as C entries
// of `build_skims` (every extension module has its own copy of the binding
// kit, so they cross as plain functions); inline, for each includer.
#pragma once
#include <pybind11/pybind11.h>

#include <optional>

#include "core/own.h"
#include "refiner/skims.h"

namespace refiner::host {

// Fills *out with the tables an outline reads of the map document, all but
// the candidates: 0, or -1 with the host error set as `build_skims` raises it.
using MapTablesEntry = int (*)(PyObject* data, refiner::skims::Tables* out);
// `build_skims(..., max_steps=None)` over tables read by the entry above and
// the candidate list (None or empty: none); takes the tables over. A new
// reference, or nullptr with the host error set.
using OutlinesEntry = PyObject* (*)(refiner::skims::Tables* tables, PyObject* candidate_edges);
// Adds the candidate list's part to tables read by the map entry (None or
// empty: nothing), as `build_skims` reads it: 0, or -1 with the host error
// set. The outlines of the completed tables are then refiner::skims::build's.
using CandidatesEntry = int (*)(PyObject* candidate_edges, refiner::skims::Tables* tables);

inline constexpr const char* kMapTables = "build_skims/map_tables";
inline constexpr const char* kOutlines = "build_skims/outlines";
inline constexpr const char* kCandidates = "build_skims/candidates";

inline MapTablesEntry map_tables_entry() {
  return reinterpret_cast<MapTablesEntry>(core::own::entry("refiner", kMapTables));
}
inline OutlinesEntry outlines_entry() {
  return reinterpret_cast<OutlinesEntry>(core::own::entry("refiner", kOutlines));
}
inline CandidatesEntry candidates_entry() {
  return reinterpret_cast<CandidatesEntry>(core::own::entry("refiner", kCandidates));
}

}  // namespace refiner::host
