#include "terrain2/bind/twins.h"

#include "core/py/args.h"
#include "core/py/companions.h"
#include "core/py/fingerprint.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::state_reads {

namespace {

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

}  // namespace

std::shared_ptr<HostTwin> twin_of(py::handle state, py::handle pristine, const PyStepState& host) {
  auto [held, fresh] = twins().of(state);
  if (fresh) return held;
  PyTwinProbe probe(*held, host);
  held->twin.drop_stale(probe);
  mark_replaced_records(*held, pristine);
  return held;
}

void remember(HostTwin& t, const PyStepState& host) {
  PyTwinProbe probe(t, host);
  t.twin.remember(probe, host.touched_ancestry(), host.touched_instance());
  for (std::size_t k = 0; k < 3; ++k) t.seen[k] = py::reinterpret_borrow<py::object>(entry_or_null(t.owner, kWatched[k]));
  t.records.clear();
  t.records.reserve(host.ordered().size());
  for (std::size_t i = 0; i < host.ordered().size(); ++i)
    t.records.emplace_back(host.ordered_objects()[i], host.records()[i]);
}

void drop_twin(const std::shared_ptr<HostTwin>& twin) { twins().drop(twin); }

}  // namespace terrain2::bind::state_reads
