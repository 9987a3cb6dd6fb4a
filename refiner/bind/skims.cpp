// Skims over the caller's map document: its tables are read into the core's
// C++ form, the outline is built without the GIL, and the texts come back as
// a new dict.
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/py/gc.h"
#include "core/py/own.h"
#include "core/py/plain_reads.h"
#include "core/py/state_print.h"
#include "core/reclaim.h"
#include "refiner/bind/bindings.h"
#include "refiner/bind/host_values.h"
#include "refiner/bind/records.h"
#include "refiner/skims.h"

namespace refiner::bind {

namespace sk = refiner::skims;

namespace {

// The pieces an earlier read left and those this read keeps (either absent).
struct Reuse {
  const host::SkimPieces* before = nullptr;
  host::SkimPieces* after = nullptr;
  host::KnownPrints known;
};

std::optional<std::uint64_t> print_of(const Reuse& r, PyObject* record) {
  std::uint64_t print = 0;
  if (r.known.find != nullptr && r.known.find(r.known.context, record, &print)) return print;
  return core::py::state_print(record);
}

// What a record was found to be before its turn: its print (when it has
// one) and the earlier read's piece of it with that print; that piece again
// when it was found to fit here too (copied on the finding thread, moved out
// at the turn).
struct Found {
  std::optional<std::uint64_t> print;
  const std::shared_ptr<const void>* earlier = nullptr;
  std::shared_ptr<const void> taken;
};

Found find_one(const Reuse& r, host::SkimPieces::Table host::SkimPieces::*table, PyObject* record) {
  Found out{print_of(r, record), nullptr, nullptr};
  if (out.print && r.before != nullptr) {
    const host::SkimPieces::Table& old = r.before->*table;
    if (auto it = old.find(record); it != old.end() && it->second.print == *out.print) out.earlier = &it->second.piece;
  }
  return out;
}

// A table's records found together on a few threads (core/py/state_print.h's
// in_batches), when every one has a print: then reading them runs no host
// code that could change one before its turn. Else nothing: each is found
// at its turn. An earlier piece found is taken there (a piece holds only
// what its record holds: a scope's id is held beside it).
std::vector<Found> found_all(const Reuse& r, host::SkimPieces::Table host::SkimPieces::*table,
                             const std::vector<PyObject*>& records) {
  std::vector<Found> out;
  if (r.after == nullptr) return out;
  (r.after->*table).reserve((r.after->*table).size() + records.size());  // room for every piece kept
  out.resize(records.size());
  core::py::in_batches(records.size(), [&](std::size_t i) {
    Found& f = out[i];
    f = find_one(r, table, records[i]);
    if (f.earlier != nullptr) f.taken = *f.earlier;
  });
  if (std::any_of(out.begin(), out.end(), [](const Found& f) { return !f.print; })) out.clear();
  return out;
}

// The values of a plain dict (and its keys, when asked), or the items of a
// plain list, in order (else none).
std::vector<PyObject*> dict_values(PyObject* d, std::vector<PyObject*>* keys = nullptr) {
  std::vector<PyObject*> out;
  if (!PyDict_CheckExact(d)) return out;
  out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(d)));
  if (keys != nullptr) keys->reserve(out.capacity());
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d, &pos, &key, &value)) {
    out.push_back(value);
    if (keys != nullptr) keys->push_back(key);
  }
  return out;
}
std::vector<PyObject*> list_items(PyObject* l) {
  std::vector<PyObject*> out;
  if (!PyList_CheckExact(l)) return out;
  out.resize(static_cast<std::size_t>(PyList_GET_SIZE(l)));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = PyList_GET_ITEM(l, static_cast<Py_ssize_t>(i));
  return out;
}

// Which of `found` is the record met at position i, if any (a scope's
// record under its listed key).
Found* found_at(std::vector<Found>& found, const std::vector<PyObject*>& records, std::size_t i, py::handle record,
                const std::vector<PyObject*>* scopes = nullptr, py::handle scope = {}) {
  if (scopes != nullptr && (i >= scopes->size() || (*scopes)[i] != scope.ptr())) return nullptr;
  return i < found.size() && records[i] == record.ptr() ? &found[i] : nullptr;
}

template <class T>
using Ahead = std::vector<std::shared_ptr<const sk::Packed<T>>>;

// A piece read in open form, packed.
template <class T>
std::shared_ptr<const sk::Packed<T>> packed(const T& open) {
  return sk::pack(open);
}

// The pieces of a table's records with no earlier piece, read ahead on a
// few threads (core/py/plain_reads.h: make throws NotPlain for a record it
// cannot vouch for), when every one of them reads plain: then no read at
// its turn runs host code that could change one before its turn. Else none.
template <class T, class Make>
Ahead<T> read_ahead(const std::vector<PyObject*>& records, const std::vector<Found>& found, Make&& make) {
  Ahead<T> out;
  std::vector<std::size_t> wanted;  // the records with no earlier piece
  for (std::size_t i = 0; i < records.size(); ++i)
    if (i >= found.size() || found[i].earlier == nullptr) wanted.push_back(i);
  if (wanted.empty() || !core::py::plain_reads_fit_here()) return out;
  out.resize(records.size());
  std::atomic<bool> odd{false};
  core::py::in_batches(
      wanted.size(),
      [&](std::size_t w) {
        if (odd.load(std::memory_order_relaxed)) return;
        try {
          out[wanted[w]] = packed(make(wanted[w]));
        } catch (const core::py::NotPlain&) {
          odd.store(true, std::memory_order_relaxed);
        }
      },
      256);
  if (odd) out.clear();
  return out;
}

template <class T>
std::shared_ptr<const sk::Packed<T>> ahead_at(const Ahead<T>& ahead, const std::vector<PyObject*>& records, std::size_t i,
                                  py::handle record) {
  return i < ahead.size() && records[i] == record.ptr() ? ahead[i] : nullptr;
}

// The piece of `record`: the earlier read's when it is the same object with
// the same print, else the one read ahead (`made`), else read().
template <class T, class Read>
std::shared_ptr<const sk::Packed<T>> piece_of(const Reuse& r, host::SkimPieces::Table host::SkimPieces::*table,
                                              py::handle record, Found* found, std::shared_ptr<const sk::Packed<T>> made,
                                              Read&& read) {
  if (r.after == nullptr) return made ? made : packed(read());
  Found looked;
  if (found == nullptr) looked = find_one(r, table, record.ptr());
  Found& here = found != nullptr ? *found : looked;
  std::shared_ptr<const sk::Packed<T>> piece;
  if (here.taken) {
    piece = std::static_pointer_cast<const sk::Packed<T>>(std::move(here.taken));
  } else if (here.earlier != nullptr) {
    piece = std::static_pointer_cast<const sk::Packed<T>>(*here.earlier);
  }
  if (!piece) piece = made ? std::move(made) : packed(read());
  if (!here.print) return piece;
  auto [at, fresh] = (r.after->*table).try_emplace(record.ptr(), host::SkimPieces::Kept{record.ptr(), *here.print, piece});
  if (fresh) Py_INCREF(record.ptr());
  else at->second.print = *here.print, at->second.piece = piece;
  return piece;
}

// Calls f(key, value) for each entry of a dict, in order.
template <class F>
void each_item(py::handle d, const char* what, F&& f) {
  require_dict(d, what);
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d.ptr(), &pos, &key, &value))
    f(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
}

std::int64_t indent_of(const Keys& k, py::handle entry) {
  PyObject* v = find_item(entry, k.indent);
  return v ? int_of(v, "indent") : 0;
}

std::string args_of(const Keys& k, py::handle entry) {
  PyObject* v = find_item(entry, k.args);
  return v ? text_of(v) : std::string();
}

// A call site's line, or nothing when it records none: such a site has no
// place in an outline and is left out of it.
std::optional<std::int64_t> site_line(const Keys& k, py::handle s) {
  PyObject* line = find_item(s, k.line);
  if (line == nullptr || line == Py_None) return std::nullopt;
  return int_of(line, "line");
}

std::vector<sk::Site> sites_of(const Keys& k, py::handle sites) {
  std::vector<sk::Site> out;
  for (py::handle s : sites) {
    require_dict(s, "a call site");
    const std::optional<std::int64_t> at = site_line(k, s);
    if (!at) continue;
    const std::int64_t line = *at;
    out.push_back({line, args_of(k, s), indent_of(k, s)});
  }
  return out;
}

std::vector<sk::DefEntry> def_entries(const Keys& k, py::handle entries) {
  std::vector<sk::DefEntry> list;
  for (py::handle e : entries) {
    require_dict(e, "a definition");
    PyObject* aug = find_item(e, k.aug);
    const bool is_aug = aug && core::py::truthy(aug);
    std::string rhs = text_of(need_item(e, k.rhs));
    const std::int64_t line = int_of(need_item(e, k.line), "line");
    PyObject* unpack = find_item(e, k.unpack);
    list.push_back({line, std::move(rhs), is_aug, indent_of(k, e),
                    unpack && PyUnicode_Check(unpack) ? text_of(unpack) : std::string()});
  }
  return list;
}

// A scope's key as text: a view of an ASCII str's own bytes (most keys are
// such, and need no copy to be compared), else its text as text_of makes it.
class ScopeKey {
 public:
  explicit ScopeKey(py::handle scope) {
    PyObject* s = scope.ptr();
    if (PyUnicode_CheckExact(s) && PyUnicode_IS_COMPACT_ASCII(s)) {
      view_ = std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)));
    } else {
      owned_ = text_of(scope);
      view_ = owned_;
    }
  }
  ScopeKey(const ScopeKey&) = delete;
  ScopeKey& operator=(const ScopeKey&) = delete;
  std::string_view view() const { return view_; }
  std::string text() const { return std::string(view_); }

 private:
  std::string owned_;
  std::string_view view_;
};

// The same pieces read ahead: plain values only (core/py/plain_reads.h),
// else NotPlain. Each gives what its reader above gives the same record.
namespace cpr = core::py;

std::int64_t ahead_indent(const Keys& k, PyObject* e) {
  PyObject* v = cpr::plain_item(e, k.indent.ptr());
  return v ? cpr::plain_int(v) : 0;
}
std::string ahead_args(const Keys& k, PyObject* e) {
  PyObject* v = cpr::plain_item(e, k.args.ptr());
  return v ? cpr::plain_text(v) : std::string();
}
PyObject* ahead_need(PyObject* e, const Keys::Key& key) {
  PyObject* v = cpr::plain_item(e, key.ptr());
  if (v == nullptr) throw cpr::NotPlain{};
  return v;
}
std::optional<std::int64_t> ahead_site_line(const Keys& k, PyObject* s) {
  PyObject* line = cpr::plain_item(s, k.line.ptr());
  if (line == nullptr || line == Py_None) return std::nullopt;
  return cpr::plain_int(line);
}
std::vector<sk::Site> ahead_sites(const Keys& k, PyObject* sites) {
  std::vector<sk::Site> out;
  cpr::plain_each(sites, [&](PyObject* s) {
    const std::optional<std::int64_t> at = ahead_site_line(k, s);
    if (at) out.push_back({*at, ahead_args(k, s), ahead_indent(k, s)});
  });
  return out;
}
sk::DefScope ahead_defs(const Keys& k, PyObject* scope, PyObject* names) {
  sk::DefScope d{cpr::plain_text(scope), {}};
  if (!PyDict_CheckExact(names)) throw cpr::NotPlain{};
  PyObject *name = nullptr, *entries = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(names, &pos, &name, &entries)) {
    std::vector<sk::DefEntry> list;
    cpr::plain_each(entries, [&](PyObject* e) {
      PyObject* aug = cpr::plain_item(e, k.aug.ptr());
      const bool is_aug = aug && cpr::plain_truth(aug);
      PyObject* unpack = cpr::plain_item(e, k.unpack.ptr());
      if (unpack && PyUnicode_Check(unpack) && !PyUnicode_CheckExact(unpack)) throw cpr::NotPlain{};
      list.push_back({cpr::plain_int(ahead_need(e, k.line)), cpr::plain_text(ahead_need(e, k.rhs)), is_aug,
                      ahead_indent(k, e), unpack && PyUnicode_Check(unpack) ? cpr::plain_text(unpack) : std::string()});
    });
    d.names.emplace_back(cpr::plain_text(name), std::move(list));
  }
  return d;
}
sk::FlowScope ahead_flow(const Keys& k, PyObject* scope, PyObject* entries) {
  sk::FlowScope f{cpr::plain_text(scope), {}};
  cpr::plain_each(entries, [&](PyObject* e) {
    f.lines.push_back({cpr::plain_int(ahead_need(e, k.line)), cpr::plain_text(ahead_need(e, k.text)), ahead_indent(k, e)});
  });
  return f;
}
sk::ExternalScope ahead_external(const Keys& k, PyObject* scope, PyObject* entries) {
  sk::ExternalScope x{cpr::plain_text(scope), {}};
  cpr::plain_each(entries, [&](PyObject* e) {
    PyObject* kind = cpr::plain_item(e, k.kind.ptr());
    if (kind && PyUnicode_Check(kind) && !PyUnicode_CheckExact(kind)) throw cpr::NotPlain{};
    const bool unresolved = kind && PyUnicode_Check(kind) && cpr::plain_same_text(kind, k.unresolved.ptr());
    std::string reason;
    if (unresolved)
      if (PyObject* why = cpr::plain_item(e, k.reason.ptr()); why && why != Py_None && cpr::plain_truth(why))
        reason = cpr::plain_text(why);
    const std::optional<std::int64_t> line = ahead_site_line(k, e);
    if (!line) return;
    std::string name = cpr::plain_text(ahead_need(e, k.name));
    x.calls.push_back({unresolved, std::move(reason), *line, std::move(name), ahead_args(k, e), ahead_indent(k, e)});
  });
  return x;
}
sk::Edge ahead_edge(const Keys& k, PyObject* e) {
  sk::Edge edge;
  edge.callee = cpr::plain_text(ahead_need(e, k.callee));
  edge.sites = ahead_sites(k, ahead_need(e, k.sites));
  if (!edge.sites.empty()) edge.caller = cpr::plain_text(ahead_need(e, k.caller));
  return edge;
}

void gather_defs(const Keys& k, py::handle data, sk::Tables& t, const Reuse& r) {
  PyObject* defs = find_item(data, k.defs);
  if (!defs) return;
  std::vector<PyObject*> scopes;
  const std::vector<PyObject*> records = dict_values(defs, &scopes);
  std::vector<Found> found = found_all(r, &host::SkimPieces::defs, records);
  t.defs.reserve(records.size());
  const Ahead<sk::DefScope> ahead =
      read_ahead<sk::DefScope>(records, found, [&](std::size_t i) { return ahead_defs(k, scopes[i], records[i]); });
  std::size_t i = 0;
  each_item(defs, "defs", [&](py::handle scope, py::handle names) {
    const ScopeKey key(scope);
    Found* f = found_at(found, records, i, names, &scopes, scope);
    auto made = ahead_at(ahead, records, i++, names);
    auto piece = piece_of<sk::DefScope>(r, &host::SkimPieces::defs, names, f, std::move(made), [&] {
      sk::DefScope d{key.text(), {}};
      each_item(names, "a scope's definitions", [&](py::handle name, py::handle entries) {
        std::vector<sk::DefEntry> list = def_entries(k, entries);  // before the name's text, as errors go
        d.names.emplace_back(text_of(name), std::move(list));
      });
      return d;
    });
    t.defs.push_back(t.scope_ids.add(key.view()), std::move(piece));
  });
}

void gather_flow(const Keys& k, py::handle data, sk::Tables& t, const Reuse& r) {
  PyObject* flow = find_item(data, k.flow);
  if (!flow) return;
  std::vector<PyObject*> scopes;
  const std::vector<PyObject*> records = dict_values(flow, &scopes);
  std::vector<Found> found = found_all(r, &host::SkimPieces::flow, records);
  t.flow.reserve(records.size());
  const Ahead<sk::FlowScope> ahead =
      read_ahead<sk::FlowScope>(records, found, [&](std::size_t i) { return ahead_flow(k, scopes[i], records[i]); });
  std::size_t i = 0;
  each_item(flow, "flow", [&](py::handle scope, py::handle entries) {
    const ScopeKey key(scope);
    Found* f = found_at(found, records, i, entries, &scopes, scope);
    auto made = ahead_at(ahead, records, i++, entries);
    auto piece = piece_of<sk::FlowScope>(r, &host::SkimPieces::flow, entries, f, std::move(made), [&] {
      sk::FlowScope f{key.text(), {}};
      for (py::handle e : entries) {
        require_dict(e, "a flow line");
        const std::int64_t line = int_of(need_item(e, k.line), "line");
        f.lines.push_back({line, text_of(need_item(e, k.text)), indent_of(k, e)});
      }
      return f;
    });
    t.flow.push_back(t.scope_ids.add(key.view()), std::move(piece));
  });
}

bool is_unresolved(const Keys& k, py::handle entry) {
  PyObject* kind = find_item(entry, k.kind);
  return kind && PyUnicode_Check(kind) && PyUnicode_Compare(kind, k.unresolved.ptr()) == 0;
}

std::optional<sk::ExternalEntry> external_entry(const Keys& k, py::handle e) {
  require_dict(e, "an external call");
  const bool unresolved = is_unresolved(k, e);
  std::string reason;
  if (unresolved)
    if (PyObject* r = find_item(e, k.reason); r && r != Py_None && core::py::truthy(r)) reason = text_of(r);
  const std::optional<std::int64_t> line = site_line(k, e);
  if (!line) return std::nullopt;
  std::string name = text_of(need_item(e, k.name));
  return sk::ExternalEntry{unresolved, std::move(reason), *line, std::move(name), args_of(k, e), indent_of(k, e)};
}

void gather_external_calls(const Keys& k, py::handle data, sk::Tables& t, const Reuse& r) {
  PyObject* ext = find_item(data, k.external_calls);
  if (!ext) return;
  std::vector<PyObject*> scopes;
  const std::vector<PyObject*> records = dict_values(ext, &scopes);
  std::vector<Found> found = found_all(r, &host::SkimPieces::external_calls, records);
  t.external_calls.reserve(records.size());
  const Ahead<sk::ExternalScope> ahead = read_ahead<sk::ExternalScope>(
      records, found, [&](std::size_t i) { return ahead_external(k, scopes[i], records[i]); });
  std::size_t i = 0;
  each_item(ext, "external_calls", [&](py::handle scope, py::handle entries) {
    const ScopeKey key(scope);
    Found* f = found_at(found, records, i, entries, &scopes, scope);
    auto made = ahead_at(ahead, records, i++, entries);
    auto piece = piece_of<sk::ExternalScope>(r, &host::SkimPieces::external_calls, entries, f, std::move(made), [&] {
      sk::ExternalScope x{key.text(), {}};
      for (py::handle e : entries)
        if (std::optional<sk::ExternalEntry> call = external_entry(k, e)) x.calls.push_back(std::move(*call));
      return x;
    });
    t.external_calls.push_back(t.scope_ids.add(key.view()), std::move(piece));
  });
}

void gather_edges(const Keys& k, py::handle data, sk::Tables& t, const Reuse& r) {
  PyObject* edges = find_item(data, k.edges);
  if (!edges) return;
  const std::vector<PyObject*> records = list_items(edges);
  std::vector<Found> found = found_all(r, &host::SkimPieces::edges, records);
  t.edges.reserve(records.size());
  const Ahead<sk::Edge> ahead =
      read_ahead<sk::Edge>(records, found, [&](std::size_t i) { return ahead_edge(k, records[i]); });
  std::size_t i = 0;
  for (py::handle e : py::reinterpret_borrow<py::object>(edges)) {
    Found* f = found_at(found, records, i, e);
    auto made = ahead_at(ahead, records, i++, e);
    auto piece = piece_of<sk::Edge>(r, &host::SkimPieces::edges, e, f, std::move(made), [&] {
      require_dict(e, "an edge");
      sk::Edge edge;
      edge.callee = text_of(need_item(e, k.callee));
      py::object sites = need_item(e, k.sites);
      edge.sites = sites_of(k, sites);
      if (!edge.sites.empty()) edge.caller = text_of(need_item(e, k.caller));
      return edge;
    });
    // The caller read again (its piece does not hold it): as read above, of
    // a record unchanged since (its print) or read plain ahead.
    std::uint32_t caller = sk::ScopeIds::kNone;
    if (sk::site_count(*piece) != 0) caller = t.scope_ids.add(ScopeKey(need_item(e, k.caller)).view());
    t.edges.push_back(caller, std::move(piece));
  }
}

void gather_candidates(const Keys& k, py::handle candidate_edges, sk::Tables& t) {
  if (candidate_edges.is_none() || !core::py::truthy(candidate_edges)) return;
  for (py::handle c : candidate_edges) {
    require_dict(c, "a candidate edge");
    PyObject* sites = find_item(c, k.sites);
    if (!sites) continue;
    sk::Candidate cand;
    cand.sites = sites_of(k, sites);
    if (cand.sites.empty()) continue;
    cand.caller = text_of(need_item(c, k.caller));
    cand.callee_name = text_of(need_item(c, k.callee_name));
    if (PyObject* ids = find_item(c, k.candidates); ids && ids != Py_None)
      for (py::handle id : py::reinterpret_borrow<py::object>(ids)) cand.candidates.push_back(text_of(id));
    t.candidates.push_back(std::move(cand));
  }
}

}  // namespace

namespace {

sk::Tables skim_map_tables(py::handle data, const Reuse& r = {}) {
  const Keys& k = keys();
  require_dict(data, "the map document");
  sk::Tables t;
  gather_defs(k, data, t, r);
  gather_flow(k, data, t, r);
  gather_external_calls(k, data, t, r);
  gather_edges(k, data, t, r);
  t.scope_ids.seal();
  return t;
}

py::dict skims_over(sk::Tables tables, py::handle candidate_edges, std::optional<std::int64_t> cap) {
  gather_candidates(keys(), candidate_edges, tables);
  auto skims = core::py::nogil([&] { return sk::build(tables, cap); });
  core::release_later_value(std::move(tables));
  py::dict out;
  for (const auto& [scope, text] : skims) set_item(out, text_str(scope), text_str(text));
  core::release_later_value(std::move(skims));
  return out;
}

int map_tables_entry(PyObject* data, sk::Tables* out) noexcept {
  return core::py::guarded_entry(-1, [&] {
    *out = skim_map_tables(data);
    return 0;
  });
}

int map_tables_reusing_entry(PyObject* data, sk::Tables* out, const host::SkimPieces* before,
                             host::SkimPieces* after, host::KnownPrints known) noexcept {
  return core::py::guarded_entry(-1, [&] {
    *out = skim_map_tables(data, Reuse{before, after, known});
    return 0;
  });
}

PyObject* outlines_entry(sk::Tables* tables, PyObject* candidate_edges) noexcept {
  return core::py::guarded_entry<PyObject*>(nullptr, [&] {
    return skims_over(std::move(*tables), candidate_edges, std::nullopt).release().ptr();
  });
}

int candidates_entry(PyObject* candidate_edges, sk::Tables* tables) noexcept {
  return core::py::guarded_entry(-1, [&] {
    gather_candidates(keys(), candidate_edges, *tables);
    return 0;
  });
}

}  // namespace

py::dict build_skims(py::handle data, py::handle candidate_edges, py::handle max_steps) {
  std::optional<std::int64_t> cap;
  if (!max_steps.is_none()) cap = int_of(max_steps, "max_steps");
  return skims_over(skim_map_tables(data), candidate_edges, cap);
}

void offer_skim_entries() {
  core::own::offer("refiner", refiner::host::kMapTables, reinterpret_cast<core::own::Entry>(&map_tables_entry));
  core::own::offer("refiner", refiner::host::kMapTablesReusing,
                   reinterpret_cast<core::own::Entry>(&map_tables_reusing_entry));
  core::own::offer("refiner", refiner::host::kOutlines, reinterpret_cast<core::own::Entry>(&outlines_entry));
  core::own::offer("refiner", refiner::host::kCandidates, reinterpret_cast<core::own::Entry>(&candidates_entry));
}

}  // namespace refiner::bind
