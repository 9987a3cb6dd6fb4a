// The outlines' tables read off a host map document in two parts, so that a
// sibling's binding can read the map's part early (while its own C++ works)
// and the candidates once it has them. The refiner offers both as C entries
// of `build_skims` (every extension module has its own copy of the binding
// kit, so they cross as plain functions); inline, for each includer.
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/own.h"
#include "core/py/state_print.h"
#include "refiner/skims.h"

namespace refiner::host {

// Pieces of outline tables by the host record each was read from (a scope's
// value or an edge record), for a later read of a map sharing those records:
// the same object with the same state print (core/py/state_print.h), under
// the same key, gives its piece as it is. The records are held, so an
// address is never a recycled one; the owner lets them go with the host's
// lock held (the destructor).
struct SkimPieces {
  struct Kept {
    PyObject* record;  // a reference of this table's
    std::uint64_t print;
    std::shared_ptr<const void> piece;
  };
  using Table = core::py::ByAddress<Kept>;
  Table defs, flow, external_calls, edges;

  SkimPieces() = default;
  SkimPieces(const SkimPieces&) = delete;
  SkimPieces& operator=(const SkimPieces&) = delete;
  ~SkimPieces() { let_go(); }
  // Lets the held references go (with the host's lock held): what is left
  // may then be freed anywhere.
  void let_go() {
    for (Table* t : {&defs, &flow, &external_calls, &edges})
      for (auto& [record, kept] : *t) Py_XDECREF(kept.record), kept.record = nullptr;
  }
  // Moves the held references onto `out`, as let_go lets them go.
  void hand_over(std::vector<PyObject*>& out) {
    for (Table* t : {&defs, &flow, &external_calls, &edges})
      for (auto& [record, kept] : *t)
        if (kept.record != nullptr) out.push_back(kept.record), kept.record = nullptr;
  }
};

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

// The node records a parse made, by the file record they came from, for a
// later parse of a map sharing those records: a file record that is the
// same object with the same state print, whose node records are all as they
// were made (their dicts' version tags unchanged), gives copies of them.
// References are held; the owner lets them go with the host's lock held.
struct NodePieces {
  struct File {
    PyObject* record;  // held
    std::uint64_t print;
    std::vector<PyObject*> nodes;  // held: its node records, in table order
    std::vector<std::uint64_t> tags;
  };
  core::py::ByAddress<File> files;
  // The node table the records were put in (held), when its ids were
  // distinct and every record in it is one of the files' above, and its
  // dict version tag then: while the tag is the same, the table maps each
  // kept record's id to that record, and to nothing else.
  PyObject* table = nullptr;
  std::uint64_t table_tag = 0;
  // A node record copied from an earlier parse's -> that record.
  core::py::ByAddress<PyObject*> copied_from;

  NodePieces() = default;
  NodePieces(const NodePieces&) = delete;
  NodePieces& operator=(const NodePieces&) = delete;
  ~NodePieces() { let_go(); }
  // Lets the held references go (with the host's lock held): what is left
  // may then be freed anywhere.
  void let_go() {
    for (auto& [record, file] : files) {
      Py_XDECREF(file.record);
      file.record = nullptr;
      for (PyObject*& n : file.nodes) Py_XDECREF(n), n = nullptr;
    }
    Py_XDECREF(table);
    table = nullptr;
    copied_from.clear();
  }
  // Moves the held references onto `out`, as let_go lets them go.
  void hand_over(std::vector<PyObject*>& out) {
    for (auto& [record, file] : files) {
      if (file.record != nullptr) out.push_back(file.record), file.record = nullptr;
      for (PyObject*& n : file.nodes)
        if (n != nullptr) out.push_back(n), n = nullptr;
    }
    if (table != nullptr) out.push_back(table), table = nullptr;
    copied_from.clear();
  }
};

// `parse(data)` (a new reference, or nullptr with the host error set) whose
// node records for files `before` holds are copies of its records, keeping
// in `after` the node records it made (both optional).
using ParseReusingEntry = PyObject* (*)(PyObject* data, const NodePieces* before, NodePieces* after);
inline constexpr const char* kParseReusing = "parse/reusing";
inline ParseReusingEntry parse_reusing_entry() {
  return reinterpret_cast<ParseReusingEntry>(core::own::entry("refiner", kParseReusing));
}

// A record's state print when the caller made it already in this call
// (true, *print set), so the read need not walk the record again.
struct KnownPrints {
  bool (*find)(const void* context, PyObject* record, std::uint64_t* print) = nullptr;
  const void* context = nullptr;
};

// The map entry's read, taking the pieces `before` holds for the records it
// meets and keeping every piece it read or took in `after` (both optional).
using MapTablesReusingEntry = int (*)(PyObject* data, refiner::skims::Tables* out, const SkimPieces* before,
                                      SkimPieces* after, KnownPrints known);

inline constexpr const char* kMapTables = "build_skims/map_tables";
inline constexpr const char* kMapTablesReusing = "build_skims/map_tables_reusing";
inline constexpr const char* kOutlines = "build_skims/outlines";
inline constexpr const char* kCandidates = "build_skims/candidates";

inline MapTablesEntry map_tables_entry() {
  return reinterpret_cast<MapTablesEntry>(core::own::entry("refiner", kMapTables));
}
inline MapTablesReusingEntry map_tables_reusing_entry() {
  return reinterpret_cast<MapTablesReusingEntry>(core::own::entry("refiner", kMapTablesReusing));
}
inline OutlinesEntry outlines_entry() {
  return reinterpret_cast<OutlinesEntry>(core::own::entry("refiner", kOutlines));
}
inline CandidatesEntry candidates_entry() {
  return reinterpret_cast<CandidatesEntry>(core::own::entry("refiner", kCandidates));
}

}  // namespace refiner::host
