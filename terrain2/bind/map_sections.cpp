/*
 * Builds the map's sections as Python lists and dicts from the places the core merged, where a
 * place is a file index into `walk` plus an entry index into that file's table. unchanged_files
 * first finds the kept files that still hold and points `walk` at them. Once the remaining slots
 * are filled, make_sections follows the places through `walk` to the host objects. HostSections
 * carries files, dict sections and inheritance rows from one step to the next, so unchanged
 * objects are handed out again instead of being rebuilt.
 */
#include "terrain2/bind/map_sections.h"

#include <map>

#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fingerprint.h"
#include "core/py/capi.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::host_values {

namespace {

using assemble::EntryRef;
using core::py::list_copy;
using core::py::new_list;
using core::py::steal;
using assemble::MergedScope;
using assemble::Table;

// The reference points into the file's own entries, so it holds only while that HostFile and its
// table stay unmodified. Neither index is checked.
const std::pair<py::object, py::object>& entry_at(const std::vector<HostFile*>& walk, Table t, EntryRef e) {
  return walk[e.file]->entries[t][e.entry];
}

// PyList_SET_ITEM takes over a reference, hence the inc_ref: the file's entry keeps its own.
py::list list_of(const std::vector<HostFile*>& walk, Table t, const std::vector<EntryRef>& places) {
  py::list out = new_list(places.size());
  for (std::size_t i = 0; i < places.size(); ++i)
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), entry_at(walk, t, places[i]).second.inc_ref().ptr());
  return out;
}

// A scope that several files share: its names folded as the places say,
// each name's list new.
py::object folded_scope(const std::vector<HostFile*>& walk, const MergedScope& scope) {
  // The (name, list) items of each scope made for the map that takes part.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::pair<PyObject*, PyObject*>>> items;
  // A place names a key by its position in the scope's dict order, so the dict is unrolled once
  // per scope and then indexed. With {a: [1], b: [2]}, name 1 gives b and its list. The pointers
  // are borrowed; the file's entry keeps the dict alive.
  const auto item = [&](const MergedScope::Place& p) {
    auto [it, fresh] = items.try_emplace({p.scope.file, p.scope.entry});
    if (fresh) {
      PyObject* made = entry_at(walk, assemble::kDefs, p.scope).second.ptr();
      Py_ssize_t pos = 0;
      PyObject *name, *list;
      while (PyDict_Next(made, &pos, &name, &list)) it->second.emplace_back(name, list);
    }
    return it->second[p.name];
  };
  py::object out = steal(PyDict_New());
  for (const auto& places : scope.names) {
    const auto [name, first] = item(places.front());
    // The first list is copied because the loop below extends it, and the original belongs to a
    // file's kept entry.
    py::object list = list_copy(first);
    for (std::size_t k = 1; k < places.size(); ++k) {
      py::object more = steal(PySequence_Fast(item(places[k]).second, "must be iterable"));
      const Py_ssize_t n = PyList_GET_SIZE(list.ptr());
      // Assigning to the empty slice at the end appends: [x] with [y, z] to add has n = 1 and
      // becomes [x, y, z].
      if (PyList_SetSlice(list.ptr(), n, n, more.ptr()) != 0) throw py::error_already_set();
    }
    core::py::dict_set(out.ptr(), name, list.ptr());
  }
  return out;
}

// With no names to fold, the scope of the first place is handed out as it is, without a new dict.
py::object scope_value(const std::vector<HostFile*>& walk, const MergedScope& s) {
  return s.names.empty() ? entry_at(walk, assemble::kDefs, s.first).second : folded_scope(walk, s);
}

// A dict section: made anew when its places moved, else the last step's
// patched with the entries of the files read again; handed out as a copy.
py::dict dict_section(HostSections& h, const std::vector<HostFile*>& walk, const inc::KeptMap& kept, Table t) {
  py::object& held = h.dicts[t];
  const auto& merged = kept.sections();
  // `held` is empty on a state's first step, which forces a full build. A rebuild also fixes the
  // key order, as dicts keep insertion order.
  if (kept.remade(t) || !held) {
    const std::size_t n = t == assemble::kDefs ? merged.defs.size() : merged.keyed[t].size();
    held = steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(n)));
    if (t == assemble::kDefs) {
      for (const MergedScope& s : merged.defs)
        core::py::dict_set(held.ptr(), entry_at(walk, t, s.first).first.ptr(), scope_value(walk, s).ptr());
    } else {
      for (const EntryRef e : merged.keyed[t]) {
        const auto& [key, value] = entry_at(walk, t, e);
        core::py::dict_set(held.ptr(), key.ptr(), value.ptr());
      }
    }
  } else {
    // Setting a key that is already present replaces its value and leaves its position, so
    // patching keeps the order of the last build.
    for (const EntryRef e : kept.patched(t)) {
      const auto& [key, value] = entry_at(walk, t, e);
      core::py::dict_set(held.ptr(), key.ptr(), value.ptr());
    }
    // A shared scope takes its lists anew at each step.
    if (t == assemble::kDefs)
      for (const MergedScope& s : merged.defs)
        if (!s.names.empty()) core::py::dict_set(held.ptr(), entry_at(walk, t, s.first).first.ptr(), folded_scope(walk, s).ptr());
  }
  // The copy is shallow: keys added to or removed from the returned dict leave `held` as it was,
  // but the values are shared.
  return py::reinterpret_steal<py::dict>(steal(PyDict_Copy(held.ptr())).release());
}

}  // namespace

bool stands(const HostFile& f, PyObject* frag_section, PyObject* post_section, PyObject* key) {
  if (!f.watched) return false;
  PyObject* frag = PyDict_GetItemWithError(frag_section, key);
  PyObject* post = frag ? PyDict_GetItemWithError(post_section, key) : nullptr;
  if (!post) {
    // A missing key and a failed lookup both count as not standing, so a pending error is cleared
    // here.
    PyErr_Clear();
    return false;
  }
  return f.frag.ptr() == frag && f.post.ptr() == post && f.watch.same();
}

std::vector<char> unchanged_files(HostSections& h, const std::vector<std::string>& keys,
                                  const std::vector<py::object>& key_objects, PyObject* frag, PyObject* post,
                                  std::vector<HostFile*>& walk) {
  std::vector<char> out(keys.size(), 0);
  // Files that do not stand keep a null slot, which must be filled before make_sections
  // dereferences it. The pointers survive later insertions into `files`, since an unordered_map
  // does not move its elements, but not the erasure of their entry.
  walk.assign(keys.size(), nullptr);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = h.files.find(keys[i]);
    if (it == h.files.end() || !stands(it->second, frag, post, key_objects[i].ptr())) continue;
    out[i] = 1;
    walk[i] = &it->second;
  }
  return out;
}

void make_sections(HostSections& h, const std::vector<HostFile*>& walk, const inc::KeptMap& kept, HeldSections& out) {
  out.files = new_list(walk.size());
  for (std::size_t i = 0; i < walk.size(); ++i)
    PyList_SET_ITEM(out.files.ptr(), static_cast<Py_ssize_t>(i), walk[i]->post.inc_ref().ptr());
  const auto& merged = kept.sections();
  out.edges = list_of(walk, assemble::kEdges, merged.keyed[assemble::kEdges]);
  out.references = list_of(walk, assemble::kRefs, merged.keyed[assemble::kRefs]);
  out.external = dict_section(h, walk, kept, assemble::kExternal);
  out.defs = dict_section(h, walk, kept, assemble::kDefs);
  out.flow = dict_section(h, walk, kept, assemble::kFlow);
  out.third_party = core::py::to_python(kept.third_party());
  // Files that left the walk.
  if (h.files.size() > walk.size() || kept.remade(assemble::kEdges)) {
    std::unordered_map<const HostFile*, char> in_walk;
    for (const HostFile* f : walk) in_walk.emplace(f, 1);
    // Entries are matched by address, so `walk` must point into `h.files` itself; a pointer to a
    // copy would get the kept entry erased.
    for (auto it = h.files.begin(); it != h.files.end();) it = in_walk.count(&it->second) ? std::next(it) : h.files.erase(it);
  }
}

std::vector<char> inheritance_unchanged(const HostSections& h) {
  std::vector<char> out;
  out.reserve(h.inheritance.size());
  // A row without a recorded version counts as changed.
  for (const auto& [row, version] : h.inheritance)
    out.push_back(version && core::py::dict_version(row.ptr()) == version);
  return out;
}

py::list make_inheritance(HostSections& h, const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                          const std::vector<std::size_t>& again, core::py::PyStrings& strings) {
  static const core::py::Key k_sub("subclass"), k_base("base");
  // The new rows gather apart from `h.inheritance`, because `again` indexes the last step's rows
  // until the loop ends. With again = {2, npos}, row 0 reuses old row 2 and row 1 is made new.
  std::vector<std::pair<py::object, std::optional<std::uint64_t>>> next;
  next.reserve(rows.size());
  py::list out = new_list(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    py::object row;
    if (again[i] != inc::KeptRows::npos && again[i] < h.inheritance.size()) row = h.inheritance[again[i]].first;
    if (!row) {
      row = steal(PyDict_New());
      core::py::dict_set(row.ptr(), k_sub.ptr(), strings(rows[i].first).ptr());
      core::py::dict_set(row.ptr(), k_base.ptr(), strings(rows[i].second).ptr());
    }
    // The version is read after the row is filled, so that filling it does not later look like a
    // change. `next` takes its own reference before the list receives the other.
    next.emplace_back(row, core::py::dict_version(row.ptr()));
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), row.release().ptr());
  }
  h.inheritance = std::move(next);
  return out;
}

}  // namespace terrain2::bind::host_values
