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
#include <memory>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/companions.h"
#include "core/py/fingerprint.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/own.h"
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

// Twins of live states (at most four). A running step holds its twin too,
// so dropping one from here never pulls it from under a step.
core::py::Companions<HostTwin>& twins() {
  static auto* all = new core::py::Companions<HostTwin>(4);
  return *all;
}

// The state's entries a twin compares by identity: the ancestry and
// typed-local sections, and the previous class bases.
constexpr const char* kWatched[] = {inc::section_name(inc::Section::ancestry_raw),
                                    inc::section_name(inc::Section::instance_frag), inc::kBasesKey};
constexpr std::size_t kBases = 2;
std::size_t watched(inc::Section s) { return s == inc::Section::ancestry_raw ? 0 : 1; }

PyObject* entry_or_null(py::handle state, const char* name) {
  return PyDict_Check(state.ptr()) ? PyDict_GetItemString(state.ptr(), name) : nullptr;
}

// The state as the twin's checks read it.
class PyTwinProbe final : public inc::TwinProbe {
 public:
  PyTwinProbe(const HostTwin& t, const PyStepState& host) : t_(t), host_(host) {
    for (std::size_t k = 0; k < 3; ++k) now_[k] = entry_or_null(t.owner, kWatched[k]);
  }

  bool same_section(inc::Section s) override {
    PyObject* now = now_[watched(s)];
    return now && now == t_.seen[watched(s)].ptr() && PyDict_Check(now);
  }
  std::optional<std::uint64_t> fingerprint(inc::Section s, std::string_view key) override {
    PyObject* in = now_[watched(s)];
    if (!in || !PyDict_Check(in)) return std::nullopt;
    PyObject* v = PyDict_GetItemWithError(in, host_.key_object(key).ptr());
    if (!v) PyErr_Clear();
    return v ? core::py::fingerprint(v) : std::nullopt;
  }
  bool same_bases() override { return now_[kBases] == t_.seen[kBases].ptr(); }
  std::optional<std::uint64_t> bases_fingerprint() override {
    return now_[kBases] ? core::py::fingerprint(now_[kBases]) : std::nullopt;
  }

 private:
  const HostTwin& t_;
  const PyStepState& host_;
  PyObject* now_[3];  // borrowed from the state, read once
};

// Views of records replaced since the twin read them are read again.
void mark_replaced_records(HostTwin& t, py::handle pristine) {
  for (const auto& [key, rec] : t.records) {
    PyObject* now = PyDict_Check(pristine.ptr()) ? PyDict_GetItemWithError(pristine.ptr(), key.ptr()) : nullptr;
    if (!now) PyErr_Clear();
    if (now != rec.ptr()) t.twin.stale_views.insert(core::py::utf8(key));
  }
}

// The twin of `state`, its stale mirrors dropped against the state and the
// step's records as `host` read them; a new one when there is none (or
// when another step runs on it, which the caller must not do: that step
// then keeps nothing).
std::shared_ptr<HostTwin> twin_of(py::handle state, py::handle pristine, const PyStepState& host) {
  auto [held, fresh] = twins().of(state);
  if (fresh) return held;
  PyTwinProbe probe(*held, host);
  held->twin.drop_stale(probe);
  mark_replaced_records(*held, pristine);
  return held;
}

// After a step: what the twin's next checks compare against.
void remember(HostTwin& t, const PyStepState& host) {
  PyTwinProbe probe(t, host);
  t.twin.remember(probe, host.touched_ancestry(), host.touched_instance());
  for (std::size_t k = 0; k < 3; ++k) t.seen[k] = py::reinterpret_borrow<py::object>(entry_or_null(t.owner, kWatched[k]));
  t.records.clear();
  t.records.reserve(host.ordered().size());
  for (std::size_t i = 0; i < host.ordered().size(); ++i)
    t.records.emplace_back(host.ordered_objects()[i], host.records()[i]);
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
  const inc::StepInput& in = host.gather(ordered_paths, changed, deleted);
  const std::shared_ptr<HostTwin> twin = twin_of(state, pristine_by_path, host);
  twin->in_use = true;
  host.keep_with(twin->sections);
  try {
    {
      py::gil_scoped_release nogil;
      inc::incremental_step(host, in, host, twin->twin);
    }
    twin->in_use = false;
    remember(*twin, host);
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
