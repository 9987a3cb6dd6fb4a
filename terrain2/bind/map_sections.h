// Binding helper: one file's fragment and post record read from the caller's
// state, as the core's merge reads them (their shape) and as the map hands
// them out (its host entries); the map's sections made in the state's host
// form from the core's merged places, and what a state keeps of them between
// steps.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/strings.h"
#include "core/py/watch.h"
#include "terrain2/assemble/kept_map.h"
#include "terrain2/assemble/merge.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::host_values {

namespace py = pybind11;
namespace inc = terrain2::assemble::incremental;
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

// Whether every key of a dict is an exact str.
bool str_keyed(PyObject* d);
// read_fragment in two halves, for entries (a fragment and a post record)
// whose reading runs no host code. plain_shape reads the shape by plain
// reads (core/py/plain_reads.h), on any thread while the host's lock is
// held by one that waits; it throws core::py::NotPlain for any value it
// cannot vouch for, read_fragment's failures included, and then the entries
// are for read_fragment. host_entries, with the GIL, makes the host entries
// and marks of entries whose shape plain_shape read, as read_fragment makes
// them.
assemble::FragmentShape plain_shape(PyObject* frag, PyObject* post);
void host_entries(PyObject* frag, PyObject* post, const assemble::FragmentShape& shape, HostFile& out);
// Whether `f` stands for the entry `key` of the sections: the very objects
// they hold now, unchanged since it was read.
bool stands(const HostFile& f, PyObject* frag_section, PyObject* post_section, PyObject* key);

// Kept with a state between steps: each file's host entries by cache key,
// the dict sections of the last step (the next copies them, patched, while
// their places stand) and the inheritance rows it handed out.
struct HostSections {
  std::unordered_map<std::string, HostFile> files;
  std::array<py::object, assemble::kTables> dicts;  // external, defs, flow
  std::vector<std::pair<py::object, std::optional<std::uint64_t>>> inheritance;  // row, its version
};

// One step's sections as the document holds them.
struct HeldSections {
  py::list files, edges, references, inheritance;
  py::dict external, defs, flow;
  py::object third_party;
};

// Per file of the walk (`keys`, their host objects `key_objects`): whether
// the kept host entries stand for its entries in the state's `frag` and
// `post` sections, unchanged; `walk[i]` receives those that do.
std::vector<char> unchanged_files(HostSections& h, const std::vector<std::string>& keys,
                                  const std::vector<py::object>& key_objects, PyObject* frag, PyObject* post,
                                  std::vector<HostFile*>& walk);

// The sections of the merged places; walk[i] holds file i's host entries.
void make_sections(HostSections& h, const std::vector<HostFile*>& walk, const inc::KeptMap& kept, HeldSections& out);

// Per row of the last step's inheritance section: whether it is unchanged.
std::vector<char> inheritance_unchanged(const HostSections& h);
// The inheritance rows {subclass, base}, a row of the last step handed out
// again where `again` names one.
py::list make_inheritance(HostSections& h, const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                          const std::vector<std::size_t>& again, core::py::PyStrings& strings);

}  // namespace terrain2::bind::host_values
