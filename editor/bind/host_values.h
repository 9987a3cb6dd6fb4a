// The editor's core interfaces answered from host values: the block edit of
// apply_block's arguments, the per-write syntax check found on the module at
// each call, a snapshot map and what a transaction records into it, the
// caller's snapshot list, the ledger's place in the state directory of the
// bound `memory` module, and the graph tables read from a refined map.
//
// Shared by the editor's shims and by a caller that runs the editor's C++
// itself (the agent's write transaction, when the function it finds on the
// module is still the editor's own). Inline, so each extension module that
// includes it has its own copy. Callbacks that the core runs without the GIL
// take it.
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/gc.h"
#include "editor/apply.h"
#include "editor/graph_diff.h"
#include "editor/ledger.h"

namespace editor::host {

namespace py = pybind11;

// apply_block's arguments, checked in their order.
inline BlockEdit block_edit(const py::object& start_line, const py::object& end_line, const py::object& content,
                            const py::object& mode, const py::object& anchor) {
  BlockEdit edit;
  edit.start_line = core::py::opt_int_arg(start_line, "start_line");
  edit.end_line = core::py::opt_int_arg(end_line, "end_line");
  edit.content = core::py::str_arg(content, "content");
  edit.mode = core::py::str_arg(mode, "mode");
  edit.anchor = core::py::opt_str_arg(anchor, "anchor");
  return edit;
}

// The module's own `syntax_check`, looked up at each call, so its big-stack
// wrapping (or a replacement) is what runs. Called by the core's thread
// without the GIL; takes it for the call.
inline std::optional<std::string> syntax_check(const std::string& abs_path, const std::optional<std::string>& before) {
  py::gil_scoped_acquire gil;
  py::object check = py::module_::import("editor").attr("syntax_check");
  py::object verdict = before ? check(core::py::fs_str(abs_path), core::py::str_of(*before))
                              : check(core::py::fs_str(abs_path));
  if (verdict.is_none()) return std::nullopt;
  return core::py::name_arg(verdict, "syntax_check's verdict");
}

// A snapshot map may carry, beside its four keys: bytes_before (the file's
// exact bytes when reading changed them), and from a transaction written
// (the SHA-1 of what the write put there, or None when it wrote nothing) and
// made_dirs.
inline constexpr const char* kBytesBefore = "bytes_before";
inline constexpr const char* kWritten = "written";
inline constexpr const char* kMadeDirs = "made_dirs";

// The snapshot of a file about to be written: its text, the raw map (shared)
// and the time.
inline py::dict take_snapshot(const py::object& raw_data, const py::object& abs_path) {
  const std::optional<std::string> path = core::py::opt_fs_path_arg(abs_path, "abs_path");
  const SnapshotRead read = core::py::nogil([&] { return snapshot_read(path); });
  py::dict out;
  out["ts"] = py::float_(wall_time());
  out["path"] = abs_path;
  out["text_before"] = read.text ? py::object(core::py::str_of(*read.text)) : py::none();
  out["raw"] = raw_data;
  // The exact bytes, for a rollback that gives CR line ends back.
  if (read.exact) out[kBytesBefore] = py::bytes(*read.exact);
  return out;
}

// Records a transaction's write into its snapshot map.
inline void record_write(const py::object& snapshot, const Transaction& tx) {
  snapshot[py::str(kWritten)] = tx.wrote ? py::object(core::py::str_of(tx.written_digest)) : py::none();
  if (tx.made_dirs.empty()) return;
  py::list made;
  for (const std::string& d : tx.made_dirs) made.append(core::py::fs_str(d));
  snapshot[py::str(kMadeDirs)] = made;
}

// A key of a snapshot dict, None included; nothing when it is absent.
inline std::optional<py::object> snapshot_member(const py::object& snap, const char* key) {
  if (!PyDict_Check(snap.ptr())) return std::nullopt;
  PyObject* v = PyDict_GetItemString(snap.ptr(), key);
  if (!v) return std::nullopt;
  return py::reinterpret_borrow<py::object>(v);
}

// What rollback reads of one snapshot map; the keys a write's transaction
// added (see record_write) are optional.
inline SnapshotTarget snapshot_target(const py::object& snap) {
  SnapshotTarget target;
  target.path = core::py::opt_fs_path_arg(snap["path"], "a snapshot's path");
  if (!target.path) return target;
  target.text_before = core::py::opt_str_arg(snap["text_before"], "a snapshot's text_before");
  if (auto exact = snapshot_member(snap, kBytesBefore); exact && !exact->is_none())
    target.bytes_before = core::py::bytes_arg(*exact, "a snapshot's bytes_before");
  if (auto wrote = snapshot_member(snap, kWritten)) {
    target.wrote = wrote->is_none() ? SnapshotTarget::Wrote::nothing : SnapshotTarget::Wrote::bytes;
    if (!wrote->is_none()) target.written_digest = core::py::str_arg(*wrote, "a snapshot's written");
  }
  if (auto made = snapshot_member(snap, kMadeDirs); made && !made->is_none())
    target.made_dirs = core::py::fs_path_items(*made, "a snapshot's made_dirs");
  return target;
}

// The caller's list of snapshot maps; remembers the last one popped.
class Snapshots : public SnapshotStack {
 public:
  explicit Snapshots(py::list list) : list_(std::move(list)) {}

  std::size_t size() override {
    py::gil_scoped_acquire gil;
    return static_cast<std::size_t>(PyList_GET_SIZE(list_.ptr()));
  }

  SnapshotTarget peek(std::size_t depth) override {
    py::gil_scoped_acquire gil;
    const Py_ssize_t n = PyList_GET_SIZE(list_.ptr());
    return snapshot_target(
        py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list_.ptr(), n - 1 - static_cast<Py_ssize_t>(depth))));
  }

  SnapshotTarget pop() override {
    py::gil_scoped_acquire gil;
    last_ = list_.attr("pop")();
    return snapshot_target(last_);
  }

  const py::object& last() const { return last_; }

 private:
  py::list list_;
  py::object last_;
};

// The ledger file in the state directory of the editor's bound `memory`
// module, looked up at each use, so a host's own module (or a test's) is
// honoured.
class Ledger : public LedgerPlace {
 public:
  explicit Ledger(py::object root) : root_(std::move(root)) {}

  std::string read_path() override { return ledger_in("project_dir"); }
  std::string write_path() override { return ledger_in("ensure_orvane_dir"); }

 private:
  std::string ledger_in(const char* dir_function) {
    py::gil_scoped_acquire gil;
    py::object dir = py::module_::import("editor").attr("memory").attr(dir_function)(root_);
    py::object path = py::module_::import("os").attr("path").attr("join")(
        dir, py::str(LEDGER_NAME.data(), LEDGER_NAME.size()));
    return core::py::fs_path_arg(path, "the ledger path");
  }

  py::object root_;
};

// --- the graph tables of a refined map --------------------------------------

// The host's own hash of a str: cached on the object, so reading it is free.
inline std::size_t str_hash(py::handle s) {
  const Py_hash_t h = PyObject_Hash(s.ptr());
  if (h == -1) throw py::error_already_set();
  return static_cast<std::size_t>(h);
}

// The UTF-8 text of a str without a copy when it has one (ASCII, or cached);
// a text with lone surrogates goes to `spare`.
inline std::string_view str_view(py::handle s, const char* what, std::string& spare) {
  if (!PyUnicode_Check(s.ptr())) core::py::wrong_type(s, what, "str");
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return std::string_view(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  spare = core::py::utf8(s);
  return spare;
}

// A str id or value, copied into the tables (lone surrogates kept).
inline std::string_view kept_str(GraphTables& t, py::handle s, const char* what) {
  std::string spare;
  return t.keep(str_view(s, what, spare));
}

inline py::object record_field(py::handle record, const core::py::Key& key) {
  if (PyDict_Check(record.ptr())) return core::py::need_item(record, key);
  return core::py::get_item(record, key.handle());
}

// What the read of one map leaves for the read of another that shares its
// records (the maps before and after a write share all but the changed
// files'): each edge record and each value scope's names, read as exact
// dicts, lists and strs, by object, with its entry in the first map's tables.
// Both maps are held while they are read, and reading such values runs no
// host code, so an object seen in both holds the same values in both. Once a
// read meets any other value, host code may have run, and nothing is taken.
// Entries by object: one open-addressed table, grown by doubling.
class ByObject {
 public:
  void reserve(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size <<= 1;
    if (size > slots_.size()) rehash(size);
  }
  // Keeps the first entry of an object.
  void emplace(PyObject* key, std::size_t entry) {
    if (2 * (count_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    for (std::size_t s = slot_of(key);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s].first == key) return;
      if (slots_[s].first == nullptr) {
        slots_[s] = {key, entry};
        ++count_;
        return;
      }
    }
  }
  const std::size_t* find(PyObject* key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t s = slot_of(key);; s = (s + 1) & (slots_.size() - 1)) {
      if (slots_[s].first == key) return &slots_[s].second;
      if (slots_[s].first == nullptr) return nullptr;
    }
  }

 private:
  std::size_t slot_of(PyObject* key) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull) &
           (slots_.size() - 1);
  }
  void rehash(std::size_t size) {
    std::vector<std::pair<PyObject*, std::size_t>> old = std::move(slots_);
    slots_.assign(size, {nullptr, 0});
    count_ = 0;
    for (const auto& [key, entry] : old)
      if (key != nullptr) emplace(key, entry);
  }

  std::vector<std::pair<PyObject*, std::size_t>> slots_;
  std::size_t count_ = 0;
};

struct PlainReads {
  ByObject edges;   // record -> its entry in edges
  ByObject scopes;  // names -> its entry in scopes
  const GraphTables* earlier = nullptr;  // the first map's tables, once read
  bool host_ran = false;

  bool notes() const { return earlier == nullptr; }
  bool takes() const { return earlier != nullptr && !host_ran; }
  // Whether `v` is plain (passes the check); marks the read otherwise.
  bool plain(bool check) {
    if (!check) host_ran = true;
    return check;
  }
};

inline void read_edges(GraphTables& t, py::handle edges, PlainReads* reads) {
  static const core::py::Key caller("caller"), callee("callee");
  if (PyList_Check(edges.ptr())) {
    t.edges.reserve(static_cast<std::size_t>(PyList_GET_SIZE(edges.ptr())));
    if (reads && reads->notes()) reads->edges.reserve(static_cast<std::size_t>(PyList_GET_SIZE(edges.ptr())));
  }
  if (reads) reads->plain(PyList_CheckExact(edges.ptr()));
  for (py::handle rec : edges) {
    const bool plain = reads && reads->plain(PyDict_CheckExact(rec.ptr()));
    if (plain && reads->takes()) {
      if (const std::size_t* seen = reads->edges.find(rec.ptr())) {
        t.edges.push_back(reads->earlier->edges[*seen]);
        continue;
      }
    }
    const py::object from = record_field(rec, caller), to = record_field(rec, callee);
    const std::string_view a = kept_str(t, from, "caller"), b = kept_str(t, to, "callee");
    const bool plain_texts = reads && reads->plain(PyUnicode_CheckExact(from.ptr()) && PyUnicode_CheckExact(to.ptr()));
    t.edges.push_back({pair_hash(str_hash(from), str_hash(to)), a, b});
    if (plain && plain_texts && reads->notes()) reads->edges.emplace(rec.ptr(), t.edges.size() - 1);
  }
}

inline void read_symbols(GraphTables& t, py::handle symbols) {
  if (PyDict_Check(symbols.ptr())) {
    t.symbols.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(symbols.ptr())));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(symbols.ptr(), &pos, &k, &v)) t.symbols.push_back({str_hash(k), kept_str(t, k, "symbol id")});
    return;
  }
  for (py::handle k : symbols) t.symbols.push_back({str_hash(k), kept_str(t, k, "symbol id")});
}

// A value scope of the first map read again: the same names object under the
// same scope id.
inline const ValueScope* earlier_scope(const PlainReads* reads, py::handle names, std::string_view id) {
  if (!reads || !reads->takes() || !PyDict_CheckExact(names.ptr())) return nullptr;
  const std::size_t* seen = reads->scopes.find(names.ptr());
  if (seen == nullptr) return nullptr;
  const ValueScope& vs = reads->earlier->scopes[*seen];
  return vs.scope == id ? &vs : nullptr;
}

// Only module and CSS rule scopes, only each list's last right-hand side.
inline void read_defs(GraphTables& t, py::handle defs, PlainReads* reads) {
  static const core::py::Key rhs_key("rhs");
  const py::dict scopes = core::py::dict_arg(defs, "defs");
  std::string spare;
  for (auto [scope, names] : scopes) {
    const std::string_view id = str_view(scope, "scope id", spare);
    if (!is_value_scope(id)) continue;
    if (const ValueScope* same = earlier_scope(reads, names, id)) {
      t.scopes.push_back(*same);
      continue;
    }
    ValueScope vs{t.keep(id), {}};
    bool plain = reads && reads->plain(PyDict_CheckExact(names.ptr()));
    for (auto [name, entries] : core::py::dict_arg(names, "scope")) {
      plain = plain && reads->plain(PyList_CheckExact(entries.ptr()));
      const Py_ssize_t n = PyObject_Length(entries.ptr());
      if (n < 0) throw py::error_already_set();
      if (n == 0) continue;
      const py::object last = py::reinterpret_steal<py::object>(PySequence_GetItem(entries.ptr(), n - 1));
      if (!last) throw py::error_already_set();
      plain = plain && reads->plain(PyDict_CheckExact(last.ptr()));
      const py::object rhs = core::py::lookup(last, rhs_key);
      vs.names.emplace_back(kept_str(t, name, "name"), rhs ? kept_str(t, rhs, "rhs") : std::string_view());
    }
    t.scopes.push_back(std::move(vs));
    if (plain && reads->notes()) reads->scopes.emplace(names.ptr(), t.scopes.size() - 1);
  }
}

// The three tables static_diff compares, read from a refined map; `reads`
// notes what a later read may take, or, once its first map is read, gives it.
inline GraphTables graph_tables(py::handle map, const char* what, PlainReads* reads = nullptr) {
  static const core::py::Key edges("edges"), symbols("symbols"), defs("defs");
  const py::dict m = core::py::dict_arg(map, what);
  if (reads) reads->plain(PyDict_CheckExact(m.ptr()));
  GraphTables t;
  if (py::object e = core::py::lookup(m, edges)) read_edges(t, e, reads);
  if (py::object s = core::py::lookup(m, symbols)) read_symbols(t, s);
  if (py::object d = core::py::lookup(m, defs)) read_defs(t, d, reads);
  return t;
}

// The tables of the maps before and after a write, read in that order; the
// second takes what it shares with the first from the first's tables (its
// texts stay in the first's blocks).
struct TablesPair {
  GraphTables before, after;
};
inline TablesPair graph_tables_pair(py::handle before, py::handle after) {
  PlainReads reads;
  TablesPair out;
  out.before = graph_tables(before, "before", &reads);
  reads.earlier = &out.before;
  out.after = graph_tables(after, "after", &reads);
  return out;
}

}  // namespace editor::host
