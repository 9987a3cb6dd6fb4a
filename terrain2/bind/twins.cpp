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

PyObject* section_or_null(py::handle state, const char* name) {
  if (!PyDict_Check(state.ptr())) return nullptr;
  return PyDict_GetItemString(state.ptr(), name);
}

// The state as the twin's checks read it.
class PyTwinProbe final : public inc::TwinProbe {
 public:
  PyTwinProbe(const HostTwin& t, const PyStepState& host)
      : t_(t),
        host_(host),
        ancestry_(section_or_null(t.owner, inc::section_name(inc::Section::ancestry_raw))),
        instance_(section_or_null(t.owner, inc::section_name(inc::Section::instance_frag))),
        bases_(section_or_null(t.owner, inc::kBasesKey)) {}

  bool same_section(inc::Section s) override {
    PyObject* now = section(s);
    const py::object& seen = s == inc::Section::ancestry_raw ? t_.ancestry_section : t_.instance_section;
    return now && now == seen.ptr() && PyDict_Check(now);
  }
  std::optional<std::uint64_t> fingerprint(inc::Section s, std::string_view key) override {
    PyObject* in = section(s);
    if (!in || !PyDict_Check(in)) return std::nullopt;
    PyObject* v = PyDict_GetItemWithError(in, host_.key_object(key).ptr());
    if (!v) PyErr_Clear();
    return v ? core::py::fingerprint(v) : std::nullopt;
  }
  bool same_bases() override { return bases_ == t_.bases.ptr(); }
  std::optional<std::uint64_t> bases_fingerprint() override {
    return bases_ ? core::py::fingerprint(bases_) : std::nullopt;
  }

 private:
  PyObject* section(inc::Section s) const { return s == inc::Section::ancestry_raw ? ancestry_ : instance_; }

  const HostTwin& t_;
  const PyStepState& host_;
  PyObject *ancestry_, *instance_, *bases_;  // borrowed from the state, read once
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
  t.ancestry_section = py::reinterpret_borrow<py::object>(section_or_null(t.owner, inc::section_name(inc::Section::ancestry_raw)));
  t.instance_section = py::reinterpret_borrow<py::object>(section_or_null(t.owner, inc::section_name(inc::Section::instance_frag)));
  t.bases = py::reinterpret_borrow<py::object>(section_or_null(t.owner, inc::kBasesKey));
  t.records.clear();
  t.records.reserve(host.ordered().size());
  for (std::size_t i = 0; i < host.ordered().size(); ++i)
    t.records.emplace_back(host.ordered_objects()[i], host.records()[i]);
}

void drop_twin(const std::shared_ptr<HostTwin>& twin) { twins().drop(twin); }

}  // namespace terrain2::bind::state_reads
