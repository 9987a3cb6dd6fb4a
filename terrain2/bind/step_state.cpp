#include "terrain2/bind/step_state.h"

#include <tuple>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "terrain2/bind/coupling.h"
#include "core/py/capi.h"
#include "terrain2/bind/state_reads.h"
#include "terrain2/bind/values.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::state_reads {

using core::Json;
using core::py::discard;
using core::py::get_item;
using core::py::lookup;
using core::py::name_arg;
using core::py::set_item;

PyStepState::PyStepState(py::handle state, py::handle pristine_by_path, py::handle root)
    : state_(state),
      pristine_(pristine_by_path),
      root_(root),
      meta_(state_section(state, "meta")),
      frag_(state_section(state, "frag")),
      post_(state_section(state, "post")),
      import_sig_(state_section(state, "import_sig")),
      ancestry_raw_(state_section(state, "ancestry_raw")),
      instance_frag_(state_section(state, "instance_frag")),
      meta_store_(meta_, key_objects_) {}

const inc::StepInput& PyStepState::gather(py::handle ordered_paths, py::handle changed_arg, py::handle deleted_arg) {
  if (ordered_paths.is_none()) throw core::TypeError("ordered_paths must be a list of cache keys, not None");
  inc::StepInput& in = in_;
  for (py::handle k : ordered_paths) {
    in.ordered.push_back(name_arg(k, "a cache key"));
    ordered_obj_.push_back(py::reinterpret_borrow<py::object>(k));
  }
  // The texts stay where they are from here on.
  for (std::size_t i = 0; i < in.ordered.size(); ++i) key_objects_.emplace(in.ordered[i], ordered_obj_[i]);
  for (std::size_t i = 0; i < in.ordered.size(); ++i) peek_meta(in.ordered[i], ordered_obj_[i]);
  const py::str k_path("path");
  for (std::size_t i = 0; i < in.ordered.size(); ++i) {
    records_.push_back(get_item(pristine_, ordered_obj_[i]));
    in.rel_paths.push_back(name_arg(get_item(records_.back(), k_path), "a record's 'path'"));
  }
  for (auto [arg, what, out] : {std::tuple{changed_arg, "changed", &in.changed},
                                std::tuple{deleted_arg, "deleted", &in.deleted}}) {
    std::vector<py::object> objects;
    for (auto& [t, o] : key_set(arg, what).items) {
      out->push_back(std::move(t));
      objects.push_back(std::move(o));
    }
    for (std::size_t i = 0; i < out->size(); ++i) key_objects_.emplace((*out)[i], std::move(objects[i]));
  }
  return in;
}

void PyStepState::peek_meta(std::string_view key, const py::object& k) {
  PyObject* entry = PyDict_GetItemWithError(meta_.ptr(), k.ptr());
  if (!entry) {
    if (PyErr_Occurred()) throw py::error_already_set();
    peek_.insert_or_assign(key, MetaPeek{false, std::nullopt});
    return;
  }
  MetaPeek p{true, std::nullopt};
  if (PyDict_CheckExact(entry))
    if (PyObject* lang = PyDict_GetItemWithError(entry, k_language_.ptr()); lang && PyUnicode_CheckExact(lang))
      p.language = core::py::utf8(py::handle(lang));
  if (PyErr_Occurred()) throw py::error_already_set();
  peek_.insert_or_assign(key, std::move(p));
}

std::string_view PyStepState::input_key(std::string_view key) const {
  auto it = key_objects_.find(key);
  if (it == key_objects_.end()) throw core::KeyError(std::string(key));
  return it->first;
}

py::object PyStepState::key_object(std::string_view key) const {
  auto it = key_objects_.find(key);
  if (it != key_objects_.end()) return it->second;
  // Lone surrogates (file names) pass.
  return core::py::steal(PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "surrogatepass"));
}

py::object PyStepState::key_obj(std::string_view key) const {
  auto it = key_objects_.find(key);
  if (it == key_objects_.end()) throw core::KeyError(std::string(key));
  return it->second;
}

bool PyStepState::has(std::string_view key) const {
  if (auto it = peek_.find(key); it != peek_.end()) return it->second.present;
  py::gil_scoped_acquire gil;
  return meta_store_.has(key);
}

std::string PyStepState::language(std::string_view key) const {
  if (auto it = peek_.find(key); it != peek_.end() && it->second.language) return *it->second.language;
  py::gil_scoped_acquire gil;
  return meta_store_.language(key);
}

bool PyStepState::references_any(std::string_view key, const std::vector<std::string>& names) const {
  py::gil_scoped_acquire gil;
  return meta_store_.references_any(key, names);
}

inc::ImportSites PyStepState::import_sites(std::size_t i) {
  py::gil_scoped_acquire gil;
  pending_ = bind_imports::read_record(records_[i]);
  return {pending_.path, pending_.language, pending_.sources};
}

void PyStepState::write_import_outcomes(std::size_t i, const std::vector<fp::ImportOutcome>& outcomes) {
  {
    py::gil_scoped_acquire gil;
    for (std::size_t j = 0; j < outcomes.size(); ++j) bind_imports::write_outcome(pending_.imports[j], outcomes[j]);
    pending_ = bind_imports::PyRecord();
  }
  // The given record reads as the host's does now: the same assignments.
  if (Json* rec = given_at(i)) fp::write_import_outcomes(*rec, outcomes);
}

Json* PyStepState::given_at(std::size_t i) {
  if (!given_) return nullptr;
  auto it = given_->find(in_.ordered[i]);
  return it == given_->end() ? nullptr : &it->second;
}

std::optional<inc::ImportSignature> PyStepState::import_signature(std::size_t i) {
  py::gil_scoped_acquire gil;
  return import_signature_in(lookup(import_sig_, ordered_obj_[i]));
}

void PyStepState::store_import_signature(std::size_t i, const inc::ImportSignature& signature) {
  py::gil_scoped_acquire gil;
  set_item(import_sig_, ordered_obj_[i], import_signature_out(signature, strings_));
}

Json PyStepState::record_at(std::size_t i) {
  py::gil_scoped_acquire gil;
  return core::py::from_python(records_[i]);
}

Json PyStepState::record_of(std::string_view key) {
  if (given_)
    if (auto it = given_->find(std::string(key)); it != given_->end()) {
      Json rec = std::move(it->second);
      given_->erase(it);
      return rec;
    }
  py::gil_scoped_acquire gil;
  return core::py::from_python(get_item(pristine_, key_obj(key)));
}

Json PyStepState::table_view(std::size_t i) {
  py::gil_scoped_acquire gil;
  return table_view_of(records_[i]);
}

Json PyStepState::instance_view(std::size_t i) {
  py::gil_scoped_acquire gil;
  return instance_view_of(records_[i]);
}

std::optional<inc::StoredMeta> PyStepState::stored_meta(std::string_view key) {
  py::gil_scoped_acquire gil;
  py::object old = lookup(meta_, key_obj(key));
  if (!old) return std::nullopt;
  return in_section("meta", [&] { return stored_meta_of(old); });
}

void PyStepState::store_meta(std::string_view key, const as::CouplingMeta& meta) {
  py::gil_scoped_acquire gil;
  set_item(meta_, key_obj(key), coupling_meta_to_python(meta));
  peek_.insert_or_assign(input_key(key), MetaPeek{true, meta.language});
}

void PyStepState::forget(inc::Section section, std::string_view key) {
  py::gil_scoped_acquire gil;
  discard(section_of(section), key_obj(key));
  if (section == inc::Section::meta) peek_.insert_or_assign(input_key(key), MetaPeek{false, std::nullopt});
}

void PyStepState::store_ancestry_share(std::string_view key, const rs::IdSet& class_ids, const rs::RawExtends& raw) {
  py::gil_scoped_acquire gil;
  set_item(ancestry_raw_, key_obj(key), raw_share_out(class_ids, raw, strings_));
  touched_ancestry_.emplace_back(key);
}

std::optional<inc::AncestryShare> PyStepState::ancestry_share(std::size_t i) {
  py::gil_scoped_acquire gil;
  py::object share = lookup(ancestry_raw_, ordered_obj_[i]);
  if (!share) return std::nullopt;
  auto out = in_section("ancestry_raw", [&] { return raw_share_in(share); });
  touched_ancestry_.push_back(in_.ordered[i]);
  return out;
}

rs::ClassBases PyStepState::previous_bases() {
  py::gil_scoped_acquire gil;
  return in_section("class_bases_prev", [&] { return prev_bases_in(state_); });
}

void PyStepState::store_bases(const rs::ClassBases& bases) {
  py::gil_scoped_acquire gil;
  set_item(state_, py::str("class_bases_prev"), bases_out(bases, strings_));
}

void PyStepState::store_bases_reusing(const rs::ClassBases& bases, const std::vector<std::size_t>& same) {
  py::gil_scoped_acquire gil;
  const py::str k_bases("class_bases_prev");
  // The dict the last step stored: its items, in order, are the table's entries.
  py::object last = lookup(state_, k_bases);
  if (!last || !PyDict_CheckExact(last.ptr())) {
    set_item(state_, k_bases, bases_out(bases, strings_));
    return;
  }
  std::vector<std::pair<PyObject*, PyObject*>> items;
  items.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(last.ptr())));
  core::py::for_each_entry(last.ptr(), [&](PyObject* k, PyObject* v) { items.emplace_back(k, v); });
  set_item(state_, k_bases, bases_out(bases, strings_, items, same));
}

std::optional<rs::InstanceTypes> PyStepState::instance_share(std::size_t i) {
  py::gil_scoped_acquire gil;
  py::object stored = lookup(instance_frag_, ordered_obj_[i]);
  if (!stored) return std::nullopt;
  auto out = in_section("instance_frag", [&] { return instance_share_in(stored); });
  touched_instance_.push_back(in_.ordered[i]);
  return out;
}

void PyStepState::store_instance_share(std::size_t i, const rs::InstanceTypes& share) {
  py::gil_scoped_acquire gil;
  set_item(instance_frag_, ordered_obj_[i], core::py::host_dict(share, strings_));
  touched_instance_.push_back(in_.ordered[i]);
}

py::handle PyStepState::section_of(inc::Section s) const {
  switch (s) {
    case inc::Section::meta: return meta_;
    case inc::Section::frag: return frag_;
    case inc::Section::post: return post_;
    case inc::Section::import_sig: return import_sig_;
    case inc::Section::ancestry_raw: return ancestry_raw_;
    case inc::Section::instance_frag: return instance_frag_;
  }
  return meta_;
}

}  // namespace terrain2::bind::state_reads
