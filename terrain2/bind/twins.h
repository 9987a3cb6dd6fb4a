// Binding helper: the native twin kept beside each live incremental state,
// found by the state's identity, with the host objects the twin's checks
// and the map's kept sections compare against.
#pragma once
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "terrain2/assemble/twin.h"
#include "terrain2/bind/map_sections.h"
#include "terrain2/bind/step_state.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::state_reads {

// It holds the state (`owner`), so that the identity stays that state's.
struct HostTwin {
  py::object owner;
  inc::StepTwin twin;
  host_values::HostSections sections;
  // What the last step saw: the ancestry and typed-local sections and the
  // previous class bases (kWatched), and (cache key, record) of its walk.
  std::array<py::object, 3> seen;
  std::vector<std::pair<py::object, py::object>> records;
  bool in_use = false;  // a step runs on it (without the GIL)
};

// The twin of `state`, its stale mirrors dropped against the state and the
// step's records as `host` read them; a new one when there is none (or
// when another step runs on it, which the caller must not do: that step
// then keeps nothing).
std::shared_ptr<HostTwin> twin_of(py::handle state, py::handle pristine, const PyStepState& host);
// After a step: what the twin's next checks compare against.
void remember(HostTwin& t, const PyStepState& host);
// After a step that failed.
void drop_twin(const std::shared_ptr<HostTwin>& twin);

}  // namespace terrain2::bind::state_reads
