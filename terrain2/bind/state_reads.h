// Binding helpers: reading the caller's incremental state. A read of a
// malformed entry raises the error of its section ("incremental state
// 'meta': ..."); the shares of the state convert both ways here.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/py/reads.h"
#include "core/py/strings.h"
#include "terrain2/assemble/step.h"
#include "terrain2/assemble/twin.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::state_reads {

namespace py = pybind11;
namespace inc = terrain2::assemble::incremental;

std::string in_state(const char* section);

// Runs reads of one section of the state, so that whatever a malformed
// entry raises names the section: a missing field, a short tuple or a bad
// value is a ValueError, a value of the wrong type a TypeError.
template <class F>
decltype(auto) in_section(const char* section, F&& read) {
  return core::py::reading([section] { return in_state(section); }, std::forward<F>(read));
}

// The state's per-file sections, in inc::Section order; each must be a dict.
std::array<py::object, inc::kSections> state_sections(py::handle state);

// Entry `v` (null: absent) of a per-file section as its share; a stored
// import signature that does not read as one is none. The host form of a
// share, its texts through `s`.
std::optional<inc::Share> share_in(inc::Section section, py::handle v);
py::object share_out(const inc::ShareOut& share, core::py::PyStrings& s);

// A copy of a record, whole or cut: the whole-set view keeps the keys the
// symbol tables, import evidence, owner tables and ancestry links read,
// plus its module-scope bindings; the typed locals' view what they read.
core::Json record_cut(py::handle r, inc::Cut cut);

// The state's `class_bases_prev` (empty when absent), and its host form:
// entry i taken as the (key, value) item last[same[i]] where that names one
// (the item was made from an equal entry).
rs::ClassBases prev_bases_in(py::handle state);
py::dict bases_out(const rs::ClassBases& bases, core::py::PyStrings& s,
                   const std::vector<std::pair<PyObject*, PyObject*>>& last = {},
                   const std::vector<std::size_t>& same = {});

}  // namespace terrain2::bind::state_reads
