/*
 * Converts the incremental state between its host form and the core's types. state_sections
 * fetches the section dicts, share_in and share_out carry one file's entry in and out by way of
 * the small helpers for each kind of share, and record_cut copies as much of a record as a pass
 * needs. The previous class bases have their own pair of functions, and writing them can reuse
 * host items made earlier.
 */
#include "terrain2/bind/state_reads.h"

#include <initializer_list>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/capi.h"
#include "core/py/dict.h"
#include "core/py/host_tree.h"
#include "terrain2/bind/values.h"
#include "terrain2/resolve/pass_keys.h"
#include "terrain2/resolve/record_cuts.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::state_reads {

using core::Json;
using core::py::get_item;
using core::py::lookup;
using core::py::name_arg;
using core::py::PyStrings;
using core::py::record_keys;
using core::py::set_item;
namespace pk = rs::pass_keys;

namespace {

py::tuple import_signature_out(const inc::ImportSignature& signature, PyStrings& s) {
  py::tuple out(signature.size());
  // PyTuple_SET_ITEM steals the reference it is given, hence release(); without it the item would
  // be freed while the tuple still points to it.
  for (std::size_t i = 0; i < signature.size(); ++i)
    PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), core::py::host_tuple(signature[i], s).release().ptr());
  return out;
}

inc::StoredMeta stored_meta_of(py::handle meta) {
  inc::StoredMeta m;
  m.def_names = core::py::stored_names(get_item(meta, "def_names"), "def names");
  m.member_names = core::py::stored_names(get_item(meta, "member_names"), "member names");
  m.language = name_arg(get_item(meta, "language"), "a meta's 'language'");
  return m;
}

py::tuple raw_share_out(const rs::IdSet& ids, const rs::RawExtends& raw, PyStrings& s) {
  return py::make_tuple(core::py::host_set(ids, s), core::py::host_dict(raw, s));
}

// One stored ancestry share: the file's class ids and its raw bases.
inc::AncestryShare raw_share_in(py::handle share) {
  // The positions match the pair raw_share_out builds: ids first, bases by class second. Change
  // both together.
  py::object ids = get_item(share, py::int_(0));
  py::object by_class = get_item(share, py::int_(1));
  inc::AncestryShare out;
  out.class_ids = core::py::name_items(ids, "a class id");
  out.raw = core::py::from_host<rs::RawExtends>(by_class, {"a class id", "a class's file path", "base texts"});
  return out;
}

rs::InstanceTypes instance_share_in(py::handle share) {
  return core::py::from_host<rs::InstanceTypes>(share, {"a scope id", "a variable name", "an interval's 'type'",
                                                        "an interval's 'start_line'", "an interval's 'end_line'"});
}

}  // namespace

std::string in_state(const char* section) { return std::string("incremental state '") + section + "': "; }

// The result is indexed by section number, and a section that is not a dict stops the read with a
// TypeError naming it.
std::array<py::object, inc::kSections> state_sections(py::handle state) {
  std::array<py::object, inc::kSections> out;
  for (std::size_t s = 0; s < inc::kSections; ++s) {
    const char* section = inc::kSectionNames[s];
    out[s] = get_item(state, section);
    if (!PyDict_Check(out[s].ptr()))
      throw core::TypeError(in_state(section) + "must be a dict, not " + Py_TYPE(out[s].ptr())->tp_name);
  }
  return out;
}

std::optional<inc::Share> share_in(inc::Section section, py::handle v) {
  // Handled ahead of the null test and outside in_section: the signature reader receives an absent
  // entry as a null object, and its empty result becomes no share instead of an error.
  if (section == inc::Section::import_sig) {
    auto signature = inc::import_signature_in<core::py::HostTree>(py::reinterpret_borrow<py::object>(v));
    if (!signature) return std::nullopt;
    return inc::Share(std::move(*signature));
  }
  if (!v) return std::nullopt;
  // The lambda's return type is spelled out because its branches return different types, each
  // converted to a Share. The last branch takes whatever section is not tested before it, so pass
  // only sections that hold shares.
  return in_section(inc::section_name(section), [&]() -> inc::Share {
    if (section == inc::Section::meta) return stored_meta_of(v);
    if (section == inc::Section::ancestry_raw) return raw_share_in(v);
    return instance_share_in(v);
  });
}

// The variant is tested one alternative at a time; the final std::get throws if the share holds
// anything but instance types.
py::object share_out(const inc::ShareOut& share, PyStrings& s) {
  if (auto* sig = std::get_if<const inc::ImportSignature*>(&share)) return import_signature_out(**sig, s);
  if (auto* meta = std::get_if<const as::CouplingMeta*>(&share)) return core::py::host_value(**meta, s);
  if (auto* a = std::get_if<inc::AncestryOut>(&share)) return raw_share_out(a->class_ids, a->raw, s);
  return core::py::host_dict(*std::get<const rs::InstanceTypes*>(share), s);
}

Json record_cut(py::handle r, inc::Cut cut) {
  if (cut == inc::Cut::tables) return rs::whole_set_view<core::py::HostTree>(py::reinterpret_borrow<py::object>(r));
  if (cut == inc::Cut::instance) return record_keys(r, pk::kInstance);
  return core::py::from_python(r);
}

rs::ClassBases prev_bases_in(py::handle state) {
  py::object prev = lookup(state, py::str(inc::kBasesKey));
  if (!prev) return {};
  return core::py::from_host<rs::ClassBases>(prev, {"a class id", "base ids"});
}

// Entries are written in the order of `bases`, whether reused or newly built, so the dict's
// insertion order follows the table. With both defaults empty, every entry is built.
py::dict bases_out(const rs::ClassBases& bases, PyStrings& s, const std::vector<std::pair<PyObject*, PyObject*>>& last,
                   const std::vector<std::size_t>& same) {
  py::dict stored;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    const std::size_t j = i < same.size() ? same[i] : inc::KeptRows::npos;
    // This one test also rejects npos, which must not be smaller than last.size(). With two items
    // in `last` and same = {1, npos}, entry 0 takes last[1], while entry 1 and any later ones are
    // built anew. The pointers in `last` are borrowed and must stay alive during the call; the
    // dict takes its own references.
    if (j < last.size()) {
      if (PyDict_SetItem(stored.ptr(), last[j].first, last[j].second) != 0) throw py::error_already_set();
      continue;
    }
    const auto& e = bases.entry(i);
    set_item(stored, s(e.key), core::py::host_tuple(e.value, s));
  }
  return stored;
}

}  // namespace terrain2::bind::state_reads
