#include "colloquy/bind/index/host_rows.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "colloquy/index/members.h"
#include "core/depth.h"
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/host_tree.h"
#include "core/py/state_print.h"
#include "core/reclaim.h"

namespace colloquy::bind::index {

namespace cp = core::py;

HostRows::~HostRows() {
  core::release_later(std::shared_ptr<Held>(std::move(held_)));
  core::release_later_value(std::move(node_rows_));
  objects_.clear();
}

template <class T, class Convert>
T HostRows::kept_or_made(Table<T> Held::*table, py::handle object, const HostRows* before, Convert&& convert,
                         bool (*same)(const T&, py::handle), py::handle key, bool file) {
  if (!keeping && before == nullptr) return convert();
  std::optional<std::uint64_t> print;
  if (file && parsed_files != nullptr)
    if (auto it = parsed_files->files.find(object.ptr()); it != parsed_files->files.end()) print = it->second.print;
  if (!print) print = cp::state_print(object.ptr());
  T value;
  if (print && before != nullptr) {
    const Table<T>& old = (*before->held_).*table;
    auto it = old.find(object.ptr());
    if (it != old.end() && it->second.print == *print && (same == nullptr || same(it->second.value, key)))
      value = it->second.value;
  }
  if (!value) value = convert();
  if (!print || !keeping) return value;
  auto [at, fresh] = ((*held_).*table).try_emplace(object.ptr(), Kept<T>{*print, value});
  if (fresh) objects_.push_back(py::reinterpret_borrow<py::object>(object));
  else at->second = Kept<T>{*print, value};
  return value;
}

namespace {

// Whether an entry was converted under this key.
bool same_key(const ix::Entry& e, py::handle key) {
  Py_ssize_t n = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &n);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(text, static_cast<std::size_t>(n)) == e->key;
}

}  // namespace

void HostRows::reserve_as(const HostRows& before) {
  held_->rows.reserve(before.held_->rows.size());
  held_->files.reserve(before.held_->files.size());
  held_->entries.reserve(before.held_->entries.size());
  node_rows_.reserve(before.node_rows_.size());
  objects_.reserve(before.objects_.size());
}

bool HostRows::known_print(PyObject* record, std::uint64_t* print) const {
  if (auto it = held_->rows.find(record); it != held_->rows.end()) return *print = it->second.print, true;
  if (auto it = held_->entries.find(record); it != held_->entries.end()) return *print = it->second.print, true;
  return false;
}

ix::Row HostRows::row(py::handle record, const HostRows* before) {
  return kept_or_made<ix::Row>(&Held::rows, record, before, [&] { return ix::make_row(cp::from_python(record)); });
}

ix::Row HostRows::file_row(py::handle record, const HostRows* before) {
  return kept_or_made<ix::Row>(
      &Held::files, record, before,
      [&] { return ix::make_row(ix::file_record<cp::HostTree>(py::reinterpret_borrow<py::object>(record))); },
      nullptr, {}, true);
}

ix::Entry HostRows::entry(py::handle key, py::handle value, const HostRows* before) {
  // The key is checked first, as a whole dict's conversion does.
  if (!PyUnicode_Check(key.ptr()))
    throw core::TypeError("keys must be str, not " + std::string(Py_TYPE(key.ptr())->tp_name));
  return kept_or_made<ix::Entry>(
      &Held::entries, value, before, [&] { return ix::make_entry(cp::utf8(key), cp::from_python(value)); },
      &same_key, key);
}

ix::Entry HostRows::node(py::handle key, py::handle record, const HostRows* before, const CopiedFrom* copied) {
  if (!PyUnicode_Check(key.ptr()))
    throw core::TypeError("keys must be str, not " + std::string(Py_TYPE(key.ptr())->tp_name));
  ix::Entry entry;
  if (before != nullptr && copied != nullptr) {
    auto from = copied->find(record.ptr());
    if (from != copied->end()) {
      auto row = before->node_rows_.find(from->second);
      if (row != before->node_rows_.end() && same_key(row->second, key)) entry = row->second;
    }
  }
  if (!entry) entry = ix::make_entry(cp::utf8(key), cp::from_python(record));
  if (keeping) node_rows_.insert_or_assign(record.ptr(), entry);
  return entry;
}

namespace {

using Tree = cp::HostTree;

// A keyed table entry by entry; another value whole, as the map holds it.
void keyed_rows(ix::MapTables& t, const char* key, const py::object& value, HostRows& rows, const HostRows* before,
                bool take_rows, const HostRows::CopiedFrom* copied = nullptr) {
  if (!PyDict_Check(value.ptr())) {
    ix::set_table(t, key, cp::from_python(value));
    return;
  }
  ix::RowMap& table = ix::keyed_table(t, key);
  table.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(value.ptr())));
  {
    const core::DepthGuard level;  // the entries convert one level down, as inside the whole dict
    PyObject *k = nullptr, *v = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(value.ptr(), &pos, &k, &v)) {
      table.push_back(take_rows ? rows.entry(k, v, before) : rows.node(k, v, before, copied));
    }
  }
  if (std::string_view(key) != "symbols") table.index();
  t.shapes[key] = core::Json::object();
}

void list_rows(ix::MapTables& t, const char* key, const py::object& value, HostRows& rows, const HostRows* before) {
  const bool files = std::string_view(key) == "files";
  // The files are slimmed record by record (a tuple too); another table
  // takes a list's records one by one and any other value whole.
  if (files ? !Tree::is_list(value) : !PyList_Check(value.ptr())) {
    ix::set_table(t, key, files ? ix::file_records<Tree>(value) : cp::from_python(value));
    return;
  }
  ix::RowList& table = ix::list_table_rows(t, key);
  if (files) {
    Tree::each(value, [&](const py::object& rec) { table.push_back(rows.file_row(rec, before)); });
  } else {
    table.reserve(static_cast<std::size_t>(PyList_GET_SIZE(value.ptr())));
    const core::DepthGuard level;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.ptr()); ++i)
      table.push_back(rows.row(PyList_GET_ITEM(value.ptr(), i), before));
  }
  t.shapes[key] = core::Json::array();
}

}  // namespace

ix::MapTables host_tables(const py::object& enriched, HostRows& rows, const HostRows* before,
                          const HostRows::CopiedFrom* copied) {
  if (rows.keeping && before != nullptr) rows.reserve_as(*before);
  ix::MapTables t;
  for (const char* key : {"symbols", "files", "edges", "references", "inheritance", "candidate_edges"}) {
    const py::object value = Tree::item(enriched, key);
    // The node records are new objects in every refined map: found by the
    // earlier records they were copied from.
    if (std::string_view(key) == "symbols") keyed_rows(t, key, value, rows, before, false, copied);
    else list_rows(t, key, value, rows, before);
  }
  for (const char* key : ix::kLateTables) t.shapes[key] = nullptr;
  const py::object flow = Tree::item(enriched, "flow");
  t.shapes["flow"] = Tree::is_map(flow) ? core::Json::object() : cp::from_python(flow);
  return t;
}

ix::MapTables host_late_tables(const py::object& enriched, HostRows& rows, const HostRows* before) {
  ix::MapTables t;
  for (const char* key : ix::kLateTables) keyed_rows(t, key, Tree::item(enriched, key), rows, before, true);
  return t;
}

}  // namespace colloquy::bind::index
