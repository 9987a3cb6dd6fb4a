// Binding of the incremental state and the incremental apply.
//
// The state is the caller's dict and stays in the host's form between steps
// (sets, tuples, tuple-keyed maps), so that it can be persisted and restored.
// The step runs in the core (terrain2/assemble/step.h) without the GIL: it
// reads and writes the state through PyStepState, merges the files'
// fragments into places and keeps its twin (twin.h, kept_map.h) beside the
// state; this binding reads the state's entries, makes the map's host values
// from the places, and keeps the host objects the twin compares against:
// each live state's twin is found by the state's identity.
#include <array>
#include <cstdint>
#include <optional>
#include <memory>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/companions.h"
#include "core/py/host_tree.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/own.h"
#include "core/py/state_print.h"
#include "terrain2/assemble/step.h"
#include "terrain2/assemble/twin.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/step_state.h"
#include "terrain2/bind/map_sections.h"
#include "terrain2/bind/layer.h"
#include "terrain2/terrain2.h"

namespace py = pybind11;

namespace terrain2::bind {

namespace {

namespace inc = assemble::incremental;
using state_reads::PyStepState;

// The state as the twin's checks read it. An entry's fingerprint is a stamp
// of its objects where the host keeps dict versions: its identity and its
// state print (dict versions, list items, sets' members), which any change
// inside moves; else its content fingerprint.
struct StateTree : core::py::HostTree {
  static std::optional<std::uint64_t> fingerprint(const Value& v) {
    if (const auto print = core::py::state_print(v.ptr(), true))
      return *print ^ (reinterpret_cast<std::uintptr_t>(v.ptr()) * 0x9e3779b97f4a7c15ULL);
    return core::py::fingerprint(v);
  }
};

// It holds the state (`owner`), so that the identity stays that state's.
struct HostTwin {
  py::object owner;
  inc::StepTwin twin;
  host_values::HostSections sections;
  inc::TwinWatch<StateTree> watch;
  state_reads::Gathered gathered;
  bool in_use = false;  // a step runs on it (without the GIL)
};

// Twins of live states (at most four). A running step holds its twin too,
// so dropping one from here never pulls it from under a step.
core::py::Companions<HostTwin>& twins() {
  static auto* all = new core::py::Companions<HostTwin>(4);
  return *all;
}

// A cache key's key in the state.
auto key_of(const PyStepState& host) {
  return [&host](std::string_view key) { return host.key_object(key); };
}

// The twin of `state`, with what its last step gathered; a new one when
// there is none (or when another step runs on it, which the caller must
// not do: that step then keeps nothing).
std::pair<std::shared_ptr<HostTwin>, bool> twin_of(py::handle state) { return twins().of(state); }

// Drops the twin's stale mirrors against the state and the step's records
// as `host` read them.
void drop_stale(HostTwin& t, py::handle pristine, const PyStepState& host) {
  t.watch.drop_stale(t.twin, t.owner, py::reinterpret_borrow<py::object>(pristine), key_of(host));
}

// After a step: what the twin's next checks compare against.
void remember(HostTwin& t, const PyStepState& host) {
  t.watch.remember(t.twin, t.owner, key_of(host), host.touched_ancestry(), host.touched_instance(),
                   host.ordered_objects(), host.records());
}

py::dict incremental_state_py() {
  py::dict state;
  for (const char* k : inc::kSectionNames) state[k] = py::dict();
  return state;
}

py::dict apply(py::handle state, py::handle ordered_paths, py::handle pristine_by_path, py::handle changed,
               py::handle deleted, py::handle root_arg, GivenRecords* given) {
  core::py::SharedKeys shared_keys;
  const core::py::GcPause gc_pause;
  core::py::name_arg(root_arg, "root_str");  // copied to the map as given; must be a str
  PyStepState host(state, pristine_by_path, root_arg);
  host.take_given(given);
  const auto [twin, fresh] = twin_of(state);
  const inc::StepInput& in = host.gather(ordered_paths, changed, deleted, fresh ? nullptr : &twin->gathered);
  if (!fresh) drop_stale(*twin, pristine_by_path, host);
  twin->in_use = true;
  host.keep_with(twin->sections);
  try {
    {
      py::gil_scoped_release nogil;
      try {
        inc::incremental_step(host, in, host, twin->twin);
      } catch (...) {
        host.settle_ahead();
        throw;
      }
    }
    twin->in_use = false;
    remember(*twin, host);
    host.keep_gathered(twin->gathered);
  } catch (...) {
    twin->in_use = false;
    twins().drop(twin);
    throw;
  }
  return host.document();
}

py::dict incremental_apply_py(py::handle state, py::handle ordered_paths, py::handle pristine_by_path,
                              py::handle changed, py::handle deleted, py::handle root_arg) {
  return apply(state, ordered_paths, pristine_by_path, changed, deleted, root_arg, nullptr);
}

// The C entry (ApplyEntry): host errors pass as they are, core errors as the
// host exceptions the bridge maps them to.
PyObject* apply_entry(PyObject* args, GivenRecords* given) noexcept {
  return core::py::guarded_entry<PyObject*>(nullptr, [&] {
    const py::tuple a = py::reinterpret_borrow<py::tuple>(args);
    if (a.size() != 6) throw core::TypeError("incremental_apply takes six arguments");
    return apply(a[0], a[1], a[2], a[3], a[4], a[5], given).release().ptr();
  });
}

}  // namespace

void bind_incremental(py::module_& m) {
  m.def("incremental_state", &incremental_state_py,
      "A fresh incremental state: six empty per-file maps (meta, frag, post, import_sig, ancestry_raw, "
      "instance_frag).");
  m.def("incremental_apply", &incremental_apply_py, py::arg("state"), py::arg("ordered_paths"),
      py::arg("pristine_by_path"), py::arg("changed"), py::arg("deleted"), py::arg("root_str"),
      "One incremental step: resolves again only the files the change can reach and returns the map core "
      "(schema 3, files through third_party); updates the state in place.");
  // A sibling holding the changed records as core values hands them over.
  const ApplyEntry entry = &apply_entry;
  core::own::offer("terrain2", "incremental_apply", reinterpret_cast<core::own::Entry>(entry));
}

}  // namespace terrain2::bind
