/*
 * Converts a refined map's host tables into the core's rows, taking over rows of the index being
 * replaced where a host record is unchanged. host_tables and host_late_tables go table by table
 * through list_rows and keyed_rows. These look up and read ahead a table's records in batches,
 * then walk the table in order and take each row from what was found, or convert it at its turn.
 * Records are recognised by address and state print, node records by the address of the record
 * they were copied from. With keeping set, rows are stored for the next index to find.
 */
#include "colloquy/bind/index/host_rows.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "colloquy/index/members.h"
#include "core/depth.h"
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/host_tree.h"
#include "core/py/plain_reads.h"
#include "core/py/state_print.h"
#include "core/reclaim.h"
#include "core/workers.h"

namespace colloquy::bind::index {

namespace cp = core::py;

namespace {
// Records converted ahead per batch: each costs some microseconds.
constexpr std::size_t kAheadBatch = 256;

// Whether a listed key (read plain) is the text an earlier entry was
// converted under; false when it cannot be read plain (checked at its turn).
bool plain_key_is(PyObject* key, const ix::Entry& earlier) {
  const std::optional<std::string> text = cp::plain_utf8(key);
  return text && *text == earlier->key;
}
}  // namespace

HostRows::~HostRows() {
  core::release_later(std::shared_ptr<Held>(std::move(held_)));
  core::release_later_value(std::move(node_rows_));
  // Dropping these references needs the host's lock, so they cannot go with the rows to the
  // release above. After hand_over the list is empty and nothing is dropped here.
  objects_.clear();
}

// File rows have a table of their own because they are slimmed: an object also listed in another
// table must not get its slimmed row there. The result is a member pointer, so the same choice
// works on this index's tables and on the earlier one's.
template <>
HostRows::Table<ix::Row> HostRows::Held::*HostRows::table_of<ix::Row>(Kind kind) {
  return kind == Kind::file ? &Held::files : &Held::rows;
}
template <>
HostRows::Table<ix::Entry> HostRows::Held::*HostRows::table_of<ix::Entry>(Kind) {
  return &Held::entries;
}

template <class T>
HostRows::Found<T> HostRows::find_one(Kind kind, PyObject* object, const HostRows* before) const {
  Found<T> out;
  if (kind == Kind::file && parsed_files != nullptr)
    if (auto it = parsed_files->files.find(object); it != parsed_files->files.end()) out.print = it->second.print;
  if (!out.print) out.print = cp::state_print(object);
  // The address alone is not enough, since the same object may have been changed in place; its
  // print must match too. The pointer given out leads into the earlier index's table, so that
  // index must stay alive and unchanged while the result is used.
  if (out.print && before != nullptr) {
    const Table<T>& old = (*before->held_).*table_of<T>(kind);
    if (auto it = old.find(object); it != old.end() && it->second.print == *out.print) out.earlier = &it->second.value;
  }
  return out;
}

template <class T>
std::vector<HostRows::Found<T>> HostRows::found(Kind kind, const std::vector<PyObject*>& records,
                                                const HostRows* before, const MakeAhead<T>& make,
                                                const std::vector<PyObject*>* keys) const {
  std::vector<Found<T>> out;
  // Prints serve only to compare with an earlier index or to be kept for a later one; with
  // neither, the records are at most read ahead.
  const bool finds = keeping || before != nullptr;
  const bool ahead = make && cp::plain_reads_fit_here();
  if (!finds && !ahead) return out;
  out.resize(records.size());
  // Set by the helper threads. Relaxed order is enough: inside the batches odd only saves work,
  // and the decisions are taken after in_batches has returned.
  std::atomic<bool> unprinted{false}, odd{false};
  cp::in_batches(
      records.size(),
      [&](std::size_t i) {
        Found<T>& f = out[i];
        if (finds) {
          f = find_one<T>(kind, records[i], before);
          if (!f.print) unprinted.store(true, std::memory_order_relaxed);
          // An entry's row holds its key as well as its value. If a value once under "a" now
          // stands under "b", earlier is set but made stays null, and the entry is converted again
          // at its turn.
          if constexpr (std::is_same_v<T, ix::Entry>) {
            if (keys != nullptr && f.earlier != nullptr && plain_key_is((*keys)[i], *f.earlier)) f.made = *f.earlier;
          } else if (f.earlier != nullptr) {
            f.made = *f.earlier;
          }
        }
        if (!ahead || f.earlier != nullptr || odd.load(std::memory_order_relaxed)) return;
        f.made = make(i);
        if (!f.made) odd.store(true, std::memory_order_relaxed);
      },
      finds ? 1024 : kAheadBatch);  // the prints' batches when found: most records have an earlier row
  // One record without a print voids the whole result, because converting it may run host code
  // that changes records already printed. If a record was merely not plain, prints and earlier
  // rows stay and only the ready rows go; kept_or_made then copies the earlier ones itself.
  if (unprinted || (odd && !finds)) out.clear();
  else if (odd)
    for (Found<T>& f : out) f.made = nullptr;
  return out;
}

// Settles one record's row: the earlier row if it still fits, else the row made ahead, else a
// fresh conversion. Then it stores the row for the next index. A null found means the record was
// not looked up in a batch, so it is looked up here.
template <class T, class Convert>
T HostRows::kept_or_made(Kind kind, py::handle object, const HostRows* before, Found<T>* found,
                         Convert&& convert, bool (*same)(const T&, py::handle), py::handle key) {
  if (!keeping && before == nullptr) return found != nullptr && found->made ? std::move(found->made) : convert();
  Found<T> looked;
  if (found == nullptr) looked = find_one<T>(kind, object.ptr(), before);
  Found<T>& here = found != nullptr ? *found : looked;
  T value;
  // A made row beside an earlier one is already its copy, with the key checked, so the key is
  // compared only when that copy is absent.
  if (here.earlier != nullptr && !here.made && (same == nullptr || same(*here.earlier, key))) value = *here.earlier;
  if (!value) value = std::move(here.made);
  if (!value) value = convert();
  // Without a print the next index could not tell whether the object had changed, so such a row is
  // returned but not kept.
  if (!here.print || !keeping) return value;
  auto [at, fresh] = ((*held_).*table_of<T>(kind)).try_emplace(object.ptr(), Kept<T>{*here.print, value});
  // The object is held once per table, however often it is listed there: a repeat replaces the
  // stored row and adds no second reference.
  if (fresh) objects_.push_back(py::reinterpret_borrow<py::object>(object));
  else at->second = Kept<T>{*here.print, std::move(value)}, value = at->second.value;
  return value;
}

namespace {

// Whether an entry was converted under this key.
bool same_key(const ix::Entry& e, py::handle key) {
  Py_ssize_t n = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &n);
  // A str may have no UTF-8 form, such as one with a lone surrogate. The error is cleared because
  // false only sends the entry on to conversion, which reads the key anew.
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(text, static_cast<std::size_t>(n)) == e->key;
}

}  // namespace

// release gives up each reference without dropping it, so the receiver of out owes one decrement
// per object, as let_go_later does. The tables still name the addresses afterwards, but no longer
// keep the objects alive.
void HostRows::hand_over(std::vector<PyObject*>& out) {
  out.reserve(out.size() + objects_.size());
  for (py::object& o : objects_) out.push_back(o.release().ptr());
  objects_.clear();
}

void HostRows::make_room(Kind kind, std::size_t n) {
  if (!keeping) return;
  switch (kind) {
    case Kind::row: held_->rows.reserve(held_->rows.size() + n); break;
    case Kind::file: held_->files.reserve(held_->files.size() + n); break;
    case Kind::entry: held_->entries.reserve(held_->entries.size() + n); break;
    case Kind::node: node_rows_.reserve(node_rows_.size() + n); return;  // the records are the node pieces'
  }
  objects_.reserve(objects_.size() + n);
}

// Looks among list rows and keyed entries only, not file or node records. When it returns false,
// *print is left untouched.
bool HostRows::known_print(PyObject* record, std::uint64_t* print) const {
  if (auto it = held_->rows.find(record); it != held_->rows.end()) return *print = it->second.print, true;
  if (auto it = held_->entries.find(record); it != held_->entries.end()) return *print = it->second.print, true;
  return false;
}

ix::Row HostRows::row(py::handle record, const HostRows* before, Found<ix::Row>* found, bool packed) {
  return kept_or_made<ix::Row>(Kind::row, record, before, found, [&] {
    return packed ? ix::make_packed_row(cp::from_python(record)) : ix::make_row(cp::from_python(record));
  });
}

ix::Row HostRows::file_row(py::handle record, const HostRows* before, Found<ix::Row>* found) {
  return kept_or_made<ix::Row>(Kind::file, record, before, found, [&] {
    return ix::make_row(ix::file_record<cp::HostTree>(py::reinterpret_borrow<py::object>(record)));
  });
}

ix::Entry HostRows::entry(py::handle key, py::handle value, const HostRows* before, Found<ix::Entry>* found) {
  // The key is checked first, as a whole dict's conversion does.
  if (!PyUnicode_Check(key.ptr()))
    throw core::TypeError("keys must be str, not " + std::string(Py_TYPE(key.ptr())->tp_name));
  return kept_or_made<ix::Entry>(
      Kind::entry, value, before, found, [&] { return ix::make_packed_entry(cp::utf8(key), cp::from_python(value)); },
      &same_key, key);
}

// Goes from a node record to the one it was copied from, and from there to the earlier index's
// row. No print is taken: the copied map alone vouches that the content is the same, so a changed
// record must not be listed in it.
std::vector<HostRows::Found<ix::Entry>> HostRows::found_nodes(const std::vector<PyObject*>& records,
                                                              const std::vector<PyObject*>& keys,
                                                              const HostRows* before, const CopiedFrom* copied,
                                                              const MakeAhead<ix::Entry>& make) const {
  std::vector<Found<ix::Entry>> out;
  const bool looks = before != nullptr && copied != nullptr && !copied->empty();
  const bool ahead = make && cp::plain_reads_fit_here();
  if (!looks && !ahead) return out;
  out.resize(records.size());
  std::atomic<bool> odd{false};
  cp::in_batches(
      records.size(),
      [&](std::size_t i) {
        Found<ix::Entry>& f = out[i];
        if (looks)
          if (auto from = copied->find(records[i]); from != copied->end())
            if (auto row = before->node_rows_.find(from->second); row != before->node_rows_.end()) {
              f.earlier = &row->second;
              if (plain_key_is(keys[i], row->second)) f.made = row->second;
            }
        if (!ahead || f.earlier != nullptr || odd.load(std::memory_order_relaxed)) return;
        f.made = make(i);
        if (!f.made) odd.store(true, std::memory_order_relaxed);
      },
      looks ? 1024 : kAheadBatch);
  // Copies of earlier rows are dropped along with those read ahead, but the earlier pointers
  // remain, so node can still take these rows without converting.
  if (odd)
    for (Found<ix::Entry>& f : out) f.made = nullptr;
  return out;
}

ix::Entry HostRows::node(py::handle key, py::handle record, const HostRows* before, const CopiedFrom* copied,
                         Found<ix::Entry>* found) {
  if (!PyUnicode_Check(key.ptr()))
    throw core::TypeError("keys must be str, not " + std::string(Py_TYPE(key.ptr())->tp_name));
  const ix::Entry* earlier = found != nullptr ? found->earlier : nullptr;
  if (found == nullptr && before != nullptr && copied != nullptr) {
    auto from = copied->find(record.ptr());
    if (from != copied->end())
      if (auto row = before->node_rows_.find(from->second); row != before->node_rows_.end()) earlier = &row->second;
  }
  ix::Entry entry;
  if (earlier != nullptr && !(found != nullptr && found->made) && same_key(*earlier, key)) entry = *earlier;
  if (!entry && found != nullptr) entry = std::move(found->made);
  if (!entry) entry = ix::make_packed_entry(cp::utf8(key), cp::from_python(record));
  // The address is stored without a reference to the record, unlike in kept_or_made; it stays
  // meaningful only while the index's node pieces hold the record.
  if (keeping) node_rows_.insert_or_assign(record.ptr(), entry);
  return entry;
}

namespace {

using Tree = cp::HostTree;

// A keyed table entry by entry (the table made, its key look-up not yet);
// another value whole, as the map holds it (no table).
ix::RowMap* keyed_rows(ix::MapTables& t, const char* key, const py::object& value, HostRows& rows,
                       const HostRows* before, bool take_rows, const HostRows::CopiedFrom* copied = nullptr) {
  if (!PyDict_Check(value.ptr())) {
    ix::set_table(t, key, cp::from_python(value));
    return nullptr;
  }
  ix::RowMap& table = ix::keyed_table(t, key);
  const auto n = static_cast<std::size_t>(PyDict_GET_SIZE(value.ptr()));
  table.reserve(n);
  rows.make_room(take_rows ? HostRows::Kind::entry : HostRows::Kind::node, n);
  std::vector<PyObject*> keys, values;
  keys.reserve(n);
  values.reserve(n);
  {
    PyObject *k = nullptr, *v = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(value.ptr(), &pos, &k, &v)) {
      keys.push_back(k);
      values.push_back(v);
    }
  }
  // An entry read plain ahead: its key an exact str, its value plain.
  const auto make = [&](std::size_t i, auto&& entry) -> ix::Entry {
    // A key or value that cannot be read plain gives a null entry, which makes the batch give up
    // its ready rows.
    std::optional<std::string> text = cp::plain_utf8(keys[i]);
    std::optional<core::Json> v = text ? cp::plain_from_python(values[i]) : std::nullopt;
    return v ? entry(std::move(*text), std::move(*v)) : ix::Entry();
  };
  using Found = std::vector<HostRows::Found<ix::Entry>>;
  Found found =
      take_rows ? rows.found<ix::Entry>(HostRows::Kind::entry, values, before, [&](std::size_t i) {
        return make(i, [](std::string k, core::Json v) { return ix::make_packed_entry(std::move(k), v); });
      }, &keys)
                : Found{};
  Found nodes = take_rows ? Found{} : rows.found_nodes(values, keys, before, copied, [&](std::size_t i) {
    return make(i, [](std::string k, core::Json v) { return ix::make_packed_entry(std::move(k), v); });
  });
  {
    const core::DepthGuard level;  // the entries convert one level down, as inside the whole dict
    PyObject *k = nullptr, *v = nullptr;
    Py_ssize_t pos = 0;
    // The values were listed above; a conversion that changes the dict
    // ends the walk as the host would (its error), so the i-th is the i-th.
    for (std::size_t i = 0; PyDict_Next(value.ptr(), &pos, &k, &v); ++i) {
      // Converting an entry may run host code that alters the dict. What was found for place i is
      // used only if the same key and value objects still stand there; otherwise the entry is
      // looked up at its turn.
      const bool listed = i < values.size() && values[i] == v && keys[i] == k;
      if (take_rows) table.push_back(rows.entry(k, v, before, listed && !found.empty() ? &found[i] : nullptr));
      else table.push_back(rows.node(k, v, before, copied, listed && !nodes.empty() ? &nodes[i] : nullptr));
    }
  }
  t.shapes[key] = core::Json::object();
  return &table;
}

// A table's key look-up made on a thread of the index build's pool (it
// reads the table's rows only), or here at the wait when none took it.
std::unique_ptr<core::Beside> index_beside(ix::RowMap& table) {
  // The task refers to the table by reference, so the table must neither go away nor change until
  // the task has been waited for.
  return std::make_unique<core::Beside>([&table] { table.index(); }, core::Pool::index_build);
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
  // A tuple or a list subclass is walked through Tree::each, without reading ahead, because the
  // PyList macros below read a list's storage directly.
  if (files && !PyList_CheckExact(value.ptr())) {
    Tree::each(value, [&](const py::object& rec) { table.push_back(rows.file_row(rec, before)); });
  } else {
    std::vector<PyObject*> records(static_cast<std::size_t>(PyList_GET_SIZE(value.ptr())));
    for (std::size_t i = 0; i < records.size(); ++i) records[i] = PyList_GET_ITEM(value.ptr(), static_cast<Py_ssize_t>(i));
    const auto kind = files ? HostRows::Kind::file : HostRows::Kind::row;
    const bool packed = ix::is_packed_table(key);
    // A file record is slimmed at its turn; another table's record is read plain ahead.
    HostRows::MakeAhead<ix::Row> make;
    if (!files)
      make = [&](std::size_t i) -> ix::Row {
        std::optional<core::Json> v = cp::plain_from_python(records[i]);
        if (!v) return nullptr;
        return packed ? ix::make_packed_row(*v) : ix::make_row(std::move(*v));
      };
    std::vector<HostRows::Found<ix::Row>> found = rows.found<ix::Row>(kind, records, before, make);
    table.reserve(records.size());
    rows.make_room(kind, records.size());
    std::optional<core::DepthGuard> level;  // a file record is slimmed at the table's own level
    if (!files) level.emplace();
    // The size is read anew each round and the record is held during its conversion, since host
    // code run by it may shrink the list or replace items.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.ptr()); ++i) {
      const auto rec = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(value.ptr(), i));
      const auto at = static_cast<std::size_t>(i);
      HostRows::Found<ix::Row>* f = at < found.size() && records[at] == rec.ptr() ? &found[at] : nullptr;
      table.push_back(files ? rows.file_row(rec, before, f) : rows.row(rec, before, f, packed));
    }
  }
  t.shapes[key] = core::Json::array();
}

}  // namespace

ix::MapTables host_tables(const py::object& enriched, HostRows& rows, const HostRows* before,
                          const HostRows::CopiedFrom* copied) {
  ix::MapTables t;
  for (const char* key : {"symbols", "files", "edges", "references", "inheritance", "candidate_edges"}) {
    const py::object value = Tree::item(enriched, key);
    // The node records are new objects in every refined map: found by the
    // earlier records they were copied from.
    if (std::string_view(key) == "symbols") keyed_rows(t, key, value, rows, before, false, copied);
    else list_rows(t, key, value, rows, before);
  }
  // Null marks the late tables as not converted yet; host_late_tables makes them separately.
  for (const char* key : ix::kLateTables) t.shapes[key] = nullptr;
  const py::object flow = Tree::item(enriched, "flow");
  // A flow map leaves only an empty object here, its lines unconverted; a value of another type is
  // converted whole.
  t.shapes["flow"] = Tree::is_map(flow) ? core::Json::object() : cp::from_python(flow);
  return t;
}

ix::MapTables host_late_tables(const py::object& enriched, HostRows& rows, const HostRows* before) {
  ix::MapTables t;
  // Each table's look-up is made beside the next one's conversion (waited
  // for before t goes, should a conversion fail).
  std::vector<std::unique_ptr<core::Beside>> indexing;
  // A late table that is not a dict comes back as null: it was stored whole and has no rows to
  // index.
  for (const char* key : ix::kLateTables)
    if (ix::RowMap* table = keyed_rows(t, key, Tree::item(enriched, key), rows, before, true))
      indexing.push_back(index_beside(*table));
  for (std::unique_ptr<core::Beside>& made : indexing) made->wait();
  return t;
}

}  // namespace colloquy::bind::index
