// The node table over the caller's map document: the items are gathered in
// C++ form beside the caller's objects, the core plans ids, order and
// containment, and the records carry the items' own values.
#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/gc.h"
#include "core/py/state_print.h"
#include "refiner/bind/bindings.h"
#include "refiner/bind/host_values.h"
#include "refiner/bind/records.h"
#include "refiner/nodes.h"

namespace refiner::bind {

namespace {

struct Gathered {
  std::vector<FileSource> files;
  std::vector<py::object> file_records;
  std::vector<py::object> paths;
  std::vector<ItemSource> items;
  std::vector<py::object> item_records;
};

void gather_items(const Keys& k, py::handle items, std::size_t file, std::ptrdiff_t parent, Gathered& g) {
  core::DepthGuard guard;
  for (py::handle h : items) {
    auto item = py::reinterpret_borrow<py::object>(h);
    require_dict(item, "a structure item");
    std::string qualified_name = text_of(need_item(item, k.qualified_name));
    need_item(item, k.name);
    need_item(item, k.start_line);
    const Kind kind = kind_of_type(need_item(item, k.type));
    const auto self = static_cast<std::ptrdiff_t>(g.items.size());
    g.items.push_back({file, parent, std::move(qualified_name), kind});
    g.item_records.push_back(item);
    gather_items(k, need_item(item, k.children), file, self, g);
  }
}

Gathered gather_files(const Keys& k, py::handle data) {
  require_dict(data, "the map document");
  Gathered g;
  PyObject* files = find_item(data, k.files);
  if (!files) return g;
  for (py::handle h : py::handle(files)) {
    auto f = py::reinterpret_borrow<py::object>(h);
    require_dict(f, "a file record");
    py::object path = need_item(f, k.path);
    if (!PyUnicode_Check(path.ptr())) throw core::TypeError("a file record's path must be a str");
    const std::size_t index = g.files.size();
    g.files.push_back({str_text(path)});
    g.file_records.push_back(f);
    g.paths.push_back(path);
    if (PyObject* structure = find_item(f, k.structure)) gather_items(k, structure, index, -1, g);
  }
  return g;
}

void fill_module_node(const Keys& k, py::dict& rec, const NodePlan& p, const Gathered& g) {
  const py::int_ zero(0);
  const py::object& f = g.file_records[p.source];
  set_item(rec, k.label, text_str(path_label(g.files[p.source].path)));
  set_item(rec, k.path, g.paths[p.source]);
  set_item(rec, k.start_line, zero);
  set_item(rec, k.symbolKind, k.Module);
  set_item(rec, k.UI_category, k.module);
  set_item(rec, k.graph_role, k.class_);
  set_item(rec, k.group, py::none());
  if (PyObject* doc = find_item(f, k.docstring)) set_item(rec, k.docstring, doc);
}

// A record's group: the id str of the record made for the containing node
// when that came first in the table (`made`: the ids of the records made so
// far, by place), else a new str of its text.
py::object group_id(const NodePlan& p, const std::vector<py::str>& made) {
  if (p.group_slot < made.size()) return made[p.group_slot];
  return text_str(p.group);
}

void fill_item_node(const Keys& k, py::dict& rec, const NodePlan& p, const Gathered& g,
                    const std::vector<py::str>& made) {
  const py::object& item = g.item_records[p.source];
  py::object start = need_item(item, k.start_line);
  set_item(rec, k.label, need_item(item, k.name));
  set_item(rec, k.path, g.paths[g.items[p.source].file]);
  set_item(rec, k.start_line, start);
  PyObject* end = find_item(item, k.end_line);
  set_item(rec, k.end_line, end ? py::handle(end) : py::handle(start));
  set_item(rec, k.symbolKind, need_item(item, k.type));
  set_item(rec, k.UI_category, k.of(p.kind));
  set_item(rec, k.graph_role, k.of(p.kind));
  set_item(rec, k.group, group_id(p, made));
  for (const auto& field : k.enrichment)
    if (PyObject* v = find_item(item, field)) set_item(rec, field, v);
}

}  // namespace

py::dict build_nodes(py::handle data) {
  const Keys& k = keys();
  const Gathered g = gather_files(k, data);
  const std::vector<NodePlan> plan = core::py::nogil([&] { return plan_nodes(g.files, g.items); });
  py::dict table;
  std::vector<py::str> made;
  made.reserve(plan.size());
  for (const NodePlan& p : plan) {
    py::str id = text_str(p.id);
    py::dict rec;
    set_item(rec, k.id, id);
    if (p.module) fill_module_node(k, rec, p, g);
    else fill_item_node(k, rec, p, g, made);
    set_item(table, id, rec);
    made.push_back(std::move(id));
  }
  return table;
}

namespace {

std::uint64_t version_tag(PyObject* d) {
#if PY_VERSION_HEX < 0x030C0000
  return reinterpret_cast<PyDictObject*>(d)->ma_version_tag;
#else
  (void)d;
  return 0;
#endif
}

// An earlier parse's records of file record f, when they may be copied: f is
// the same object with the same print, and no record of it changed since;
// *at is then its place among the earlier files.
const host::NodePieces::File* copyable(const host::NodePieces* before, py::handle f,
                                       const std::optional<std::uint64_t>& print, std::size_t* at) {
  if (before == nullptr || !print) return nullptr;
  auto it = before->files.find(f.ptr());
  if (it == before->files.end() || it->second.print != *print) return nullptr;
  const host::NodePieces::File& file = it->second;
  for (std::size_t i = 0; i < file.nodes.size(); ++i)
    if (!PyDict_CheckExact(file.nodes[i]) || version_tag(file.nodes[i]) != file.tags[i]) return nullptr;
  *at = static_cast<std::size_t>(it - before->files.begin());
  return &file;
}

// One file's part of the node table: an earlier parse's records to copy, or
// its items gathered and planned on their own.
struct FileWork {
  py::object record;
  std::optional<std::uint64_t> print;
  const host::NodePieces::File* copied = nullptr;
  std::size_t copied_at = 0;  // its place among the earlier files
  Gathered g;
  std::vector<NodePlan> plan;
  std::vector<py::str> ids;  // the plan's ids, when they were made to be looked up
};

// The text of a node record's id, or nothing when it has no str id.
std::optional<std::string_view> id_text(const Keys& k, PyObject* rec) {
  PyObject* id = PyDict_GetItemWithError(rec, k.id.ptr());
  if (id == nullptr || !PyUnicode_CheckExact(id)) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(id, &n);
  if (s == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(s, static_cast<std::size_t>(n));
}

// Whether no id is made twice, read off every file's ids.
bool distinct(const Keys& k, const std::vector<FileWork>& work, std::size_t made) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(made);
  for (const FileWork& w : work) {
    if (w.copied != nullptr) {
      for (PyObject* rec : w.copied->nodes) {
        const std::optional<std::string_view> id = id_text(k, rec);
        if (!id || !ids.insert(*id).second) return false;
      }
      continue;
    }
    for (const NodePlan& p : w.plan)
      if (!ids.insert(p.id).second) return false;
  }
  return true;
}

// Whether no id is made twice, told from the earlier parse's table while it
// is as that parse left it: the copied files' ids were distinct there, so
// only the planned ones are looked up in it; a planned id that names a
// record of a file not copied now is made once, any other is made twice.
// nullopt: the table cannot tell (none kept or changed, a file copied twice).
std::optional<bool> distinct_beside_earlier(std::vector<FileWork>& work, const host::NodePieces* before) {
  if (before == nullptr || before->table == nullptr || version_tag(before->table) != before->table_tag)
    return std::nullopt;
  std::vector<char> copied(before->files.size(), 0);
  for (const FileWork& w : work) {
    if (w.copied == nullptr) continue;
    char& seen = copied[w.copied_at];
    if (seen != 0) return std::nullopt;
    seen = 1;
  }
  // The earlier records whose ids are free to be made again.
  std::unordered_set<PyObject*> free;
  for (std::size_t i = 0; i < copied.size(); ++i)
    if (copied[i] == 0)
      for (PyObject* rec : (before->files.begin() + i)->second.nodes) free.insert(rec);
  std::unordered_set<std::string_view> planned;
  for (FileWork& w : work) {
    if (w.copied != nullptr) continue;
    w.ids.reserve(w.plan.size());
    for (const NodePlan& p : w.plan) {
      if (!planned.insert(p.id).second) return false;
      py::str id = text_str(p.id);
      PyObject* named = PyDict_GetItemWithError(before->table, id.ptr());
      if (named == nullptr && PyErr_Occurred()) throw py::error_already_set();
      w.ids.push_back(std::move(id));
      if (named != nullptr && free.count(named) == 0) return false;
    }
  }
  return true;
}

}  // namespace

// The node table planned file by file, which is the whole table's plan when
// no id is made by two files (then the whole plan is made instead, and
// nothing kept): the files `before` holds unchanged give copies of their
// records; `after` keeps every file's records, and the table while it holds
// them all, so that the next build need only look up the ids it plans.
// A file record's print walks its whole structure: a few records make a batch.
constexpr std::size_t kFileRecordBatch = 8;

py::dict build_nodes_reusing(py::handle data, const host::NodePieces* before, host::NodePieces* after) {
#if PY_VERSION_HEX >= 0x030C0000
  return build_nodes(data);  // no version tags to trust a record by
#endif
  const Keys& k = keys();
  require_dict(data, "the map document");
  PyObject* files = find_item(data, k.files);
  if (!files) return py::dict();
  // A list's records are printed together up front (their structures are
  // most of the map) when every one has a print: then they hold plain values
  // only, so reading them runs no host code that could change one before its
  // turn. Else each is printed at its turn.
  std::vector<std::optional<std::uint64_t>> prints;
  if (PyList_CheckExact(files)) {
    std::vector<PyObject*> records(static_cast<std::size_t>(PyList_GET_SIZE(files)));
    for (std::size_t i = 0; i < records.size(); ++i) records[i] = PyList_GET_ITEM(files, static_cast<Py_ssize_t>(i));
    prints = core::py::state_prints(records, kFileRecordBatch);
    if (std::any_of(prints.begin(), prints.end(), [](const auto& p) { return !p; })) prints.clear();
  }
  std::vector<FileWork> work;
  for (py::handle h : py::handle(files)) {
    FileWork w;
    w.record = py::reinterpret_borrow<py::object>(h);
    require_dict(w.record, "a file record");
    py::object path = need_item(w.record, k.path);
    if (!PyUnicode_Check(path.ptr())) throw core::TypeError("a file record's path must be a str");
    w.print = work.size() < prints.size() ? prints[work.size()] : core::py::state_print(w.record.ptr());
    w.copied = copyable(before, w.record, w.print, &w.copied_at);
    if (w.copied == nullptr) {
      w.g.files.push_back({str_text(path)});
      w.g.file_records.push_back(w.record);
      w.g.paths.push_back(path);
      if (PyObject* structure = find_item(w.record, k.structure)) gather_items(k, structure, 0, -1, w.g);
      w.plan = plan_nodes(w.g.files, w.g.items);
    }
    work.push_back(std::move(w));
  }
  std::size_t made = 0;
  for (const FileWork& w : work) made += w.copied != nullptr ? w.copied->nodes.size() : w.plan.size();
  if (after != nullptr) {
    after->files.reserve(work.size());
    after->copied_from.reserve(made);
  }
  const std::optional<bool> told = distinct_beside_earlier(work, before);
  if (told == false || (!told && !distinct(k, work, made))) return build_nodes(data);
  if (after != nullptr) Py_CLEAR(after->table);  // set again once every record is in place
  auto table = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(static_cast<Py_ssize_t>(made)));
  if (!table) throw py::error_already_set();
  bool all_kept = after != nullptr && after->files.empty();
  std::vector<py::str> file_ids;  // a file's ids by place in its plan
  for (FileWork& w : work) {
    host::NodePieces::File* kept = nullptr;
    if (after != nullptr && w.print) {
      auto [at, fresh] = after->files.try_emplace(w.record.ptr(), host::NodePieces::File{w.record.ptr(), *w.print, {}, {}});
      if (fresh) {
        Py_INCREF(w.record.ptr());
        kept = &at->second;
      }
    }
    if (kept == nullptr) all_kept = false;
    const auto keep = [&](PyObject* rec) {
      if (kept == nullptr) return;
      Py_INCREF(rec);
      kept->nodes.push_back(rec);
      kept->tags.push_back(version_tag(rec));
    };
    if (w.copied != nullptr) {
      for (PyObject* from : w.copied->nodes) {
        auto rec = py::reinterpret_steal<py::object>(PyDict_Copy(from));
        if (!rec) throw py::error_already_set();
        set_item(table, PyDict_GetItem(rec.ptr(), k.id.ptr()), rec);
        keep(rec.ptr());
        if (after != nullptr) after->copied_from[rec.ptr()] = from;
      }
      continue;
    }
    file_ids.clear();
    file_ids.reserve(w.plan.size());
    for (std::size_t i = 0; i < w.plan.size(); ++i) {
      const NodePlan& p = w.plan[i];
      py::str id = i < w.ids.size() ? w.ids[i] : text_str(p.id);
      py::dict rec;
      set_item(rec, k.id, id);
      if (p.module) fill_module_node(k, rec, p, w.g);
      else fill_item_node(k, rec, p, w.g, file_ids);
      set_item(table, id, rec);
      keep(rec.ptr());
      file_ids.push_back(std::move(id));
    }
  }
  if (all_kept) {
    after->table = table.inc_ref().ptr();
    after->table_tag = version_tag(table.ptr());
  }
  return table;
}

py::object UI_category_of(py::handle type_name) {
  return py::reinterpret_borrow<py::object>(keys().of(kind_of_type(type_name)).handle());
}

py::object graph_role_of(py::handle item) {
  require_dict(item, "a structure item");
  return py::reinterpret_borrow<py::object>(keys().of(kind_of_type(need_item(item, keys().type))).handle());
}

py::object module_graph_role(py::handle) { return py::reinterpret_borrow<py::object>(keys().class_.handle()); }

}  // namespace refiner::bind
