// Binding helper: the state's coupling metas as the affected-set rule reads
// them, lookup by lookup.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/strings.h"
#include "terrain2/assemble/incremental.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::state_reads {

namespace py = pybind11;

// The host objects of a step's cache keys, by their text (views of the
// step's input, which outlives the map).
using KeyObjects = core::py::ByText<py::object>;

// Over the state's `meta` section; `key_objects` are the host objects of the
// step's cache keys (a key without one is looked up as a new str).
class PyMetaStore final : public terrain2::assemble::incremental::MetaStore {
 public:
  PyMetaStore(py::handle meta, const KeyObjects& key_objects)
      : meta_(meta), keys_(key_objects) {}

  bool has(std::string_view key) const override;
  std::string language(std::string_view key) const override;
  bool references_any(std::string_view key, const std::vector<std::string>& names) const override;

 private:
  bool referenced_any(py::handle entry, const std::vector<std::string>& names) const;
  py::object key_obj(std::string_view key) const;

  py::handle meta_;
  const KeyObjects& keys_;
  mutable core::py::PyStrings strings_;
  // The delta's names, for files with fewer tokens than the delta has names;
  // the delta only grows, so a size change means new names.
  mutable std::unordered_set<std::string> names_;
};

}  // namespace terrain2::bind::state_reads
