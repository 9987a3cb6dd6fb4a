/*
 * Lets an incremental step read and write the caller's Python state, and builds the document it
 * produces. gather runs first: it reads keys, records and a peek at each walk key's meta entry,
 * and later calls find their host objects through those tables by walk position or key text. Most
 * other methods take the GIL themselves, so the step can run without it between calls. Writes to
 * the meta section also update the peeks, so has and language agree with the dict. On the map
 * side, read fills the kept host entries, hold_sections and hold_inheritance turn them into
 * section values, and put_held files those in the document.
 */
#include "terrain2/bind/step_state.h"

#include <tuple>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/capi.h"
#include "core/py/host_tree.h"
#include "core/py/plain_reads.h"
#include "core/py/state_print.h"
#include "core/depth.h"
#include "terrain2/resolve/record_cuts.h"
#include "terrain2/bind/map_sections.h"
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

// The three handles are borrowed, so the caller must keep the state, the records and the root
// alive as long as this object. The state's sections are looked up once, here, and held.
PyStepState::PyStepState(py::handle state, py::handle pristine_by_path, py::handle root)
    : state_(state),
      pristine_(pristine_by_path),
      root_(root),
      sections_of_state_(state_sections(state)) {}

// The read-ahead job captures this object and needs the GIL, so waiting for it with the GIL held
// would deadlock. The release ends with the body, so the GIL is held again when the Python members
// are destroyed.
PyStepState::~PyStepState() {
  if (!ahead_job_) return;
  py::gil_scoped_release nogil;
  settle_ahead();
}

namespace {

// Text i of `texts`, read from `obj` unless it is the object `objs` held
// there; `same` turns false when it is not.
void take_text(std::vector<std::string>& texts, std::vector<py::object>& objs, std::size_t i, py::handle obj,
               const char* what, bool& same) {
  // Identity is enough here: objs holds a reference, so the old object's address cannot have been
  // reused by another str.
  if (i < objs.size() && objs[i].ptr() == obj.ptr()) return;
  same = false;
  std::string text = name_arg(obj, what);
  if (i < texts.size()) {
    texts[i] = std::move(text);
    objs[i] = py::reinterpret_borrow<py::object>(obj);
  } else {
    // Appending is right only because callers pass i in rising order from 0, which makes i equal
    // to the size of both lists here.
    texts.push_back(std::move(text));
    objs.push_back(py::reinterpret_borrow<py::object>(obj));
  }
}

}  // namespace

// Call it once per object, with the GIL held: records_, in.changed and in.deleted are appended to,
// not reset. Texts are reused from `last` position by position, so an unchanged walk costs pointer
// comparisons instead of string conversions.
const inc::StepInput& PyStepState::gather(py::handle ordered_paths, py::handle changed_arg, py::handle deleted_arg,
                                          Gathered* last) {
  if (ordered_paths.is_none()) throw core::TypeError("ordered_paths must be a list of cache keys, not None");
  inc::StepInput& in = in_;
  if (last) {
    // Moving a vector hands over its buffer, so the strings stay at their addresses and the views
    // in walk_pos_ remain valid.
    in.ordered = std::move(last->ordered);
    in.rel_paths = std::move(last->rel_paths);
    ordered_obj_ = std::move(last->ordered_obj);
    path_obj_ = std::move(last->path_obj);
    walk_pos_ = std::move(last->walk_pos);
    *last = Gathered();
  }
  // With last keys a, b, c and new keys a, x, c, only x is converted, but the flag turns false and
  // the position map is rebuilt.
  bool same_keys = true;
  std::size_t n = 0;
  for (py::handle k : ordered_paths) take_text(in.ordered, ordered_obj_, n++, k, "a cache key", same_keys);
  // This happens only when the walk got shorter. The map then holds views of strings about to be
  // dropped, so it has to be rebuilt even if every remaining key matched.
  if (n != in.ordered.size()) {
    same_keys = false;
    in.ordered.resize(n);
    ordered_obj_.resize(n);
  }
  // The texts stay where they are from here on.
  if (!same_keys || walk_pos_.size() > n) {
    walk_pos_.clear();
    // emplace keeps the first position of a repeated key: for a, b, a the map has a at 0 and b at
    // 1. A map smaller than n is therefore normal.
    for (std::size_t i = 0; i < n; ++i) walk_pos_.emplace(in.ordered[i], i);
  }
  walk_peek_.clear();
  walk_peek_.reserve(n);
  // Peeking now, with the GIL held, lets has and language answer for walk keys later without
  // taking it.
  for (std::size_t i = 0; i < n; ++i) walk_peek_.push_back(peek_meta(ordered_obj_[i]));
  const py::str k_path("path");
  records_.reserve(n);
  bool same_paths = true;
  for (std::size_t i = 0; i < n; ++i) {
    records_.push_back(get_item(pristine_, ordered_obj_[i]));
    // Paths are matched by the identity of the path str, separately from the keys, so a replaced
    // record that still holds the same path object costs no new conversion.
    take_text(in.rel_paths, path_obj_, i, get_item(records_.back(), k_path), "a record's 'path'", same_paths);
  }
  // Drops paths left over from a longer previous walk.
  in.rel_paths.resize(n);
  path_obj_.resize(n);
  for (auto [arg, what, out] : {std::tuple{changed_arg, "changed", &in.changed},
                                std::tuple{deleted_arg, "deleted", &in.deleted}}) {
    std::vector<py::object> objects;
    for (auto& [t, o] : inc::sorted_keys<core::py::HostTree>(py::reinterpret_borrow<py::object>(arg), what)) {
      out->push_back(std::move(t));
      objects.push_back(std::move(o));
    }
    // other_keys_ holds views of these strings, so it is filled only once the list is complete; a
    // later push_back could move them. Walk keys are skipped because walk_pos_ already finds them,
    // and a key that is both changed and deleted keeps its first entry.
    for (std::size_t i = 0; i < out->size(); ++i)
      if (walk_pos((*out)[i]) == npos) other_keys_.emplace((*out)[i], std::move(objects[i]));
  }
  return in;
}

// Empties the key tables of this object, so nothing that looks up a key or a walk position may run
// after it. The position map travels with the strings it views.
void PyStepState::keep_gathered(Gathered& next) {
  next.ordered = std::move(in_.ordered);
  next.rel_paths = std::move(in_.rel_paths);
  next.ordered_obj = std::move(ordered_obj_);
  next.path_obj = std::move(path_obj_);
  next.walk_pos = std::move(walk_pos_);
}

PyStepState::MetaPeek PyStepState::peek_meta(const py::object& k) {
  PyObject* entry = PyDict_GetItemWithError(sec(inc::Section::meta).ptr(), k.ptr());
  if (!entry) {
    // A null result means either a missing key or a failed lookup; only the error indicator tells
    // them apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return MetaPeek{false, std::nullopt};
  }
  MetaPeek p{true, std::nullopt};
  // Only exact dicts and exact strs are read here. Anything else leaves the language empty, which
  // sends language() down the full read with its type errors.
  if (PyDict_CheckExact(entry))
    if (PyObject* lang = PyDict_GetItemWithError(entry, k_language_.ptr()); lang && PyUnicode_CheckExact(lang))
      p.language = core::py::utf8(py::handle(lang));
  if (PyErr_Occurred()) throw py::error_already_set();
  return p;
}

std::size_t PyStepState::walk_pos(std::string_view key) const {
  auto it = walk_pos_.find(key);
  return it == walk_pos_.end() ? npos : it->second;
}

// The pointer refers to stored data, so a later set_peek may change or invalidate what it points
// to.
const PyStepState::MetaPeek* PyStepState::peek_of(std::string_view key) const {
  if (const std::size_t i = walk_pos(key); i != npos) return &walk_peek_[i];
  auto it = other_peek_.find(key);
  return it == other_peek_.end() ? nullptr : &it->second;
}

void PyStepState::set_peek(std::string_view key, MetaPeek p) {
  if (const std::size_t i = walk_pos(key); i != npos) {
    walk_peek_[i] = std::move(p);
    return;
  }
  // The map keeps a view of its key, so it is given the step's own text instead of the caller's,
  // which may not live as long.
  other_peek_.insert_or_assign(input_key(key), std::move(p));
}

// Swaps a passing view for one that lasts as long as the step's input. A key outside the walk, the
// changed and the deleted keys raises KeyError.
std::string_view PyStepState::input_key(std::string_view key) const {
  if (const std::size_t i = walk_pos(key); i != npos) return in_.ordered[i];
  auto it = other_keys_.find(key);
  if (it == other_keys_.end()) throw core::KeyError(std::string(key));
  return it->first;
}

py::object PyStepState::key_object(std::string_view key) const {
  if (const std::size_t i = walk_pos(key); i != npos) return ordered_obj_[i];
  auto it = other_keys_.find(key);
  if (it != other_keys_.end()) return it->second;
  // Unlike key_obj, an unknown key is no error here: a str is made for it.
  return strings_(key);
}

// Strict lookup for the reads and writes of the step's own entries. Using the caller's key object
// avoids making a new str for each access.
py::object PyStepState::key_obj(std::string_view key) const {
  if (const std::size_t i = walk_pos(key); i != npos) return ordered_obj_[i];
  auto it = other_keys_.find(key);
  if (it == other_keys_.end()) throw core::KeyError(std::string(key));
  return it->second;
}

bool PyStepState::has(std::string_view key) const {
  // A peek also reflects what store and forget did in this step, so no dict lookup is needed. Keys
  // outside the walk have no peek until one of those two touches their meta entry.
  if (const MetaPeek* p = peek_of(key)) return p->present;
  py::gil_scoped_acquire gil;
  const int r = PyDict_Contains(sec(inc::Section::meta).ptr(), key_object(key).ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string PyStepState::language(std::string_view key) const {
  // A peek without a language means a missing entry or an unusual value; both go to the dict,
  // where the proper error is raised.
  if (const MetaPeek* p = peek_of(key); p && p->language) return *p->language;
  py::gil_scoped_acquire gil;
  py::object entry = get_item(sec(inc::Section::meta), key_object(key));
  return in_section("meta", [&] { return name_arg(get_item(entry, "language"), "a meta's 'language'"); });
}

bool PyStepState::references_any(std::string_view key, const std::vector<std::string>& names) const {
  py::gil_scoped_acquire gil;
  py::object entry = get_item(sec(inc::Section::meta), key_object(key));
  return in_section("meta", [&] {
    return inc::referenced_any<core::py::HostTree>(entry, names, delta_names_, strings_);
  });
}

inc::ImportSites PyStepState::import_sites(std::size_t i) {
  py::gil_scoped_acquire gil;
  // The record read here stays in pending_ until write_import_outcomes uses it, so the two calls
  // must come in pairs for the same i, with no other import_sites between them.
  pending_ = bind_imports::read_record(records_[i]);
  return {pending_.path, pending_.language, pending_.sources};
}

void PyStepState::write_import_outcomes(std::size_t i, const std::vector<fp::ImportOutcome>& outcomes) {
  {
    py::gil_scoped_acquire gil;
    // Outcome j belongs to import j of the pending record, so there must not be more outcomes than
    // imports.
    for (std::size_t j = 0; j < outcomes.size(); ++j) bind_imports::write_outcome(pending_.imports[j], outcomes[j]);
    // Cleared inside the locked block, since letting go of host objects needs the GIL. The write
    // to the given record below touches core values only and runs without it.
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

Json PyStepState::record_at(std::size_t i, inc::Cut cut) {
  py::gil_scoped_acquire gil;
  return record_cut(records_[i], cut);
}

namespace {

// Levels of a view a worker reads before it leaves the record to the host's
// thread: the slimmed structure's, then a value's inside it.
constexpr int kAheadLevels = 2 * core::py::kMaxPlainDepth + 4;

// Whether every view a worker reads, this thread would read the same, its
// depth guard not reached.
bool views_fit_here() {
  // The remaining stack must exceed the reserve plus 16 KiB per level. For a plain depth of 10,
  // that is 2 * 10 + 4 = 24 levels, so 384 KiB on top of 512 KiB.
  constexpr std::size_t kStackPerLevel = 16 * 1024, kStackReserve = 512 * 1024;
  return core::DepthGuard::depth() + kAheadLevels < core::kMaxWalkDepth &&
         core::stack_remaining() > kStackReserve + kAheadLevels * kStackPerLevel;
}

}  // namespace

// The whole-set views on the workers, this thread holding the host's lock
// and waiting, so nothing read changes; a record they cannot vouch for (or
// whose reading failed) is read at its turn as before, failure and all.
std::vector<std::optional<Json>> PyStepState::records_ahead(const std::vector<std::size_t>& walk, inc::Cut cut) {
  // Only the tables cut is read ahead; for other cuts the empty result leaves each record to
  // record_at.
  if (cut != inc::Cut::tables) return {};
  py::gil_scoped_acquire gil;
  if (!views_fit_here()) return {};
  // Results follow the order of `walk`, not walk positions: out[k] belongs to records_[walk[k]].
  std::vector<std::optional<Json>> out(walk.size());
  core::py::in_batches(
      walk.size(),
      [&](std::size_t k) {
        try {
          out[k] = rs::whole_set_view<core::py::PlainTree>(records_[walk[k]].ptr());
        } catch (...) {
          // An empty slot stands for a record still to be read, so a failure on a worker is not
          // reported from here.
          out[k].reset();
        }
      },
      16);
  return out;
}

Json PyStepState::record_of(std::string_view key) {
  if (given_)
    if (auto it = given_->find(std::string(key)); it != given_->end()) {
      // The given record is moved out and its entry erased, so it can be taken once. A second call
      // for the same key converts the host's record instead.
      Json rec = std::move(it->second);
      given_->erase(it);
      return rec;
    }
  py::gil_scoped_acquire gil;
  return core::py::from_python(get_item(pristine_, key_obj(key)));
}

std::optional<inc::Share> PyStepState::entry(inc::Section section, std::string_view key) {
  py::gil_scoped_acquire gil;
  auto out = share_in(section, lookup(sec(section), key_obj(key)));
  // Noted only when an entry was found. A key read and later stored is listed twice, so the
  // touched lists may hold duplicates.
  if (out && section == inc::Section::ancestry_raw) touched_ancestry_.emplace_back(key);
  if (out && section == inc::Section::instance_frag) touched_instance_.emplace_back(key);
  return out;
}

void PyStepState::store(std::string_view key, inc::ShareOut share) {
  py::gil_scoped_acquire gil;
  // The alternative held by the share picks the section, so kShareSections must stay in the order
  // of the variant's alternatives.
  set_item(sec(inc::kShareSections[share.index()]), key_obj(key), share_out(share, strings_));
  if (auto* meta = std::get_if<const as::CouplingMeta*>(&share))
    set_peek(key, MetaPeek{true, (*meta)->language});
  if (std::holds_alternative<inc::AncestryOut>(share)) touched_ancestry_.emplace_back(key);
  if (std::holds_alternative<const rs::InstanceTypes*>(share)) touched_instance_.emplace_back(key);
}

void PyStepState::forget(inc::Section section, std::string_view key) {
  py::gil_scoped_acquire gil;
  discard(sec(section), key_obj(key));
  // The peek is marked absent, not removed, so has returns false at once without asking the dict.
  if (section == inc::Section::meta) set_peek(key, MetaPeek{false, std::nullopt});
}

rs::ClassBases PyStepState::previous_bases() {
  py::gil_scoped_acquire gil;
  return in_section(inc::kBasesKey, [&] { return prev_bases_in(state_); });
}

void PyStepState::store_bases(const rs::ClassBases& bases) {
  py::gil_scoped_acquire gil;
  set_item(state_, py::str(inc::kBasesKey), bases_out(bases, strings_));
}

// same[i] is the position in the last stored dict whose entry can serve for entry i of the new
// table.
void PyStepState::store_bases_reusing(const rs::ClassBases& bases, const std::vector<std::size_t>& same) {
  py::gil_scoped_acquire gil;
  const py::str k_bases(inc::kBasesKey);
  // The dict the last step stored: its items, in order, are the table's entries.
  py::object last = lookup(state_, k_bases);
  if (!last || !PyDict_CheckExact(last.ptr())) {
    set_item(state_, k_bases, bases_out(bases, strings_));
    return;
  }
  const auto n = static_cast<std::size_t>(PyDict_GET_SIZE(last.ptr()));
  // Every entry where it was: the dict stored is this table already.
  bool all_same = n == bases.size();
  for (std::size_t i = 0; all_same && i < same.size(); ++i) all_same = same[i] == i;
  // The size test matters: the loop checks only as many entries as `same` has, so a shorter list
  // could pass it without covering the table.
  if (all_same && same.size() == n) return;
  std::vector<std::pair<PyObject*, PyObject*>> items;
  items.reserve(n);
  // The pairs are borrowed pointers; `last` keeps the dict that owns them alive until the new one
  // is built.
  core::py::for_each_entry(last.ptr(), [&](PyObject* k, PyObject* v) { items.emplace_back(k, v); });
  set_item(state_, k_bases, bases_out(bases, strings_, items, same));
}

// ---- the map side: the fragments the step stores, the shapes the core's
// merge reads of them, and the document's sections made from the merged
// places.

void PyStepState::store_fragment(std::size_t i, const inc::FileFragment& f, const Json& post) {
  py::gil_scoped_acquire gil;
  py::dict d;
  d["edges"] = core::py::host_dict(f.edges, strings_);
  d["refs"] = core::py::host_dict(f.refs, strings_);
  d["external"] = core::py::to_python(f.external);
  d["defs"] = core::py::to_python(f.defs);
  d["flow"] = core::py::to_python(f.flow);
  // The dict is filed only once all five parts are converted, so a failed conversion among them
  // leaves the previous fragment in place.
  set_item(sec(inc::Section::frag), ordered_obj_[i], d);
  set_item(sec(inc::Section::post), ordered_obj_[i], core::py::to_python(post));
}

std::vector<char> PyStepState::unchanged() {
  py::gil_scoped_acquire gil;
  return host_values::unchanged_files(*sections_, in_.ordered, ordered_obj_, sec(inc::Section::frag).ptr(), sec(inc::Section::post).ptr(), walk_);
}

namespace {

// Fewer files than this to read are read in turn.
constexpr std::size_t kFragmentsReadAhead = 64;

}  // namespace

// The files with no host entries kept are read on a pool thread that takes
// the host's lock while the step works without it: their shapes by plain
// reads on several threads, then their host entries. A file whose reading
// the plain reads cannot vouch for (or whose host entries failed) is left
// to read(i) at its turn, failure and all.
void PyStepState::read_ahead(const std::vector<std::size_t>& walk) {
  if (ahead_job_) return;
  // Files with kept entries are left out, since the job is meant for those whose host entries have
  // to be made from nothing.
  std::vector<std::size_t> unkept;
  for (const std::size_t i : walk)
    if (!sections_->files.contains(in_.ordered[i])) unkept.push_back(i);
  // With 63 such files no job starts and read(i) handles each one; with 64 the job runs.
  if (unkept.size() < kFragmentsReadAhead) return;
  // Sized before the job starts, so the job only fills slots and never moves the vector.
  ahead_.resize(in_.ordered.size());
  // The list is moved into the closure because this function returns before the job is done.
  ahead_job_ = std::make_unique<core::Beside>([this, unkept = std::move(unkept)] { read_ahead_now(unkept); },
                                              core::Pool::host_reads);
}

void PyStepState::read_ahead_now(const std::vector<std::size_t>& walk) {
  py::gil_scoped_acquire gil;
  PyObject* frag_section = sec(inc::Section::frag).ptr();
  PyObject* post_section = sec(inc::Section::post).ptr();
  // With exact dicts and str keys, the lookups below run no Python code of the caller's. Otherwise
  // every slot stays empty and read does all the work.
  if (!PyDict_CheckExact(frag_section) || !PyDict_CheckExact(post_section) || !host_values::str_keyed(frag_section) ||
      !host_values::str_keyed(post_section))
    return;
  struct Entries {
    std::size_t i;
    PyObject *frag, *post;
  };
  std::vector<Entries> files;
  files.reserve(walk.size());
  for (const std::size_t i : walk) {
    PyObject* key = ordered_obj_[i].ptr();
    if (!PyUnicode_CheckExact(key)) continue;
    PyObject* frag = PyDict_GetItemWithError(frag_section, key);
    PyObject* post = frag ? PyDict_GetItemWithError(post_section, key) : nullptr;
    // Only files with both a fragment and a post entry are kept; read deals with the others.
    if (post) files.push_back({i, frag, post});
  }
  // A failed lookup only drops its file from the job, so its error must not leak into later Python
  // calls.
  PyErr_Clear();
  std::vector<std::optional<assemble::FragmentShape>> shapes(files.size());
  core::py::in_batches(
      files.size(),
      [&](std::size_t k) {
        try {
          shapes[k] = host_values::plain_shape(files[k].frag, files[k].post);
        } catch (...) {
          shapes[k].reset();
        }
      },
      8);
  // Host entries are made one by one on this thread, which holds the GIL, because they work with
  // Python objects.
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!shapes[k]) continue;
    try {
      ReadAhead r{{}, std::move(*shapes[k])};
      host_values::host_entries(files[k].frag, files[k].post, r.shape, r.file);
      // The slot is filled last, so a failure in host_entries leaves it empty and the file is read
      // at its turn.
      ahead_[files[k].i] = std::move(r);
    } catch (...) {
      PyErr_Clear();
    }
  }
}

// Call it without the GIL, which the job needs to finish. The job's errors are dropped because its
// unfilled slots are read again in read. Once the job is reset, further calls return at once.
void PyStepState::settle_ahead() {
  if (!ahead_job_) return;
  try {
    ahead_job_->wait();
  } catch (...) {
  }
  ahead_job_.reset();
}

assemble::FragmentShape PyStepState::read(std::size_t i) {
  // Must come before the GIL is taken, or the job could never finish.
  settle_ahead();
  py::gil_scoped_acquire gil;
  PyObject* frag = sec(inc::Section::frag).ptr();
  PyObject* post = sec(inc::Section::post).ptr();
  host_values::HostFile made;
  std::optional<assemble::FragmentShape> shape;
  if (i < ahead_.size() && ahead_[i]) {
    // The state may have changed since the job ran, so the result is used only if it still matches
    // the entries now in the sections.
    if (host_values::stands(ahead_[i]->file, frag, post, ordered_obj_[i].ptr())) {
      made = std::move(ahead_[i]->file);
      shape = std::move(ahead_[i]->shape);
    }
    // The slot is freed whether or not it was used, while the GIL is held for the host objects
    // inside it.
    ahead_[i].reset();
  }
  if (!shape) shape = host_values::read_fragment(frag, post, ordered_obj_[i].ptr(), made);
  // Reached only after a successful read, so a failure leaves the kept entry as it was. walk_
  // stores this element's address, so the map must not move its elements when others are added.
  host_values::HostFile& kept = sections_->files[in_.ordered[i]];
  kept = std::move(made);
  if (walk_.size() <= i) walk_.resize(in_.ordered.size(), nullptr);
  walk_[i] = &kept;
  return std::move(*shape);
}

void PyStepState::hold_sections(const inc::KeptMap& merged) {
  py::gil_scoped_acquire gil;
  // Works from the host entries in walk_, so the files' entries must be in place first. The
  // results wait in held_ until put_held files them.
  host_values::make_sections(*sections_, walk_, merged, held_);
}

std::vector<char> PyStepState::inheritance_unchanged() {
  py::gil_scoped_acquire gil;
  return host_values::inheritance_unchanged(*sections_);
}

void PyStepState::hold_inheritance(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                                   const std::vector<std::size_t>& again) {
  py::gil_scoped_acquire gil;
  held_.inheritance = host_values::make_inheritance(*sections_, rows, again, strings_);
}

void PyStepState::put(const char* key, Json value) {
  py::gil_scoped_acquire gil;
  doc_[key] = core::py::to_python(value);
}

void PyStepState::put_held(const char* key) {
  py::gil_scoped_acquire gil;
  // The handles are taken from held_ at the time of the call, so the hold_ methods must have run
  // before their sections are put.
  const std::pair<const char*, py::handle> held[] = {
      {"root", root_},
      {"files", held_.files},
      {"edges", held_.edges},
      {"references", held_.references},
      {"inheritance", held_.inheritance},
      {"external_calls", held_.external},
      {"defs", held_.defs},
      {"flow", held_.flow},
      {"third_party", held_.third_party}};
  // Names are compared as text, not by pointer. "defs" files held_.defs, and a name not in the
  // table ends in the RuntimeError below.
  for (const auto& [name, value] : held)
    if (std::string_view(name) == key) {
      doc_[key] = value;
      return;
    }
  throw core::RuntimeError(std::string("map section '") + key + "' has no value");
}

}  // namespace terrain2::bind::state_reads
