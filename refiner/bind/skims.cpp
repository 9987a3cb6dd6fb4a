// Skims over the caller's map document: its tables are read into the core's
// C++ form, the outline is built without the GIL, and the texts come back as
// a new dict.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/py/gc.h"
#include "core/py/own.h"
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
// one) and the earlier read's piece of it with that print.
struct Found {
  std::optional<std::uint64_t> print;
  const std::shared_ptr<const void>* earlier = nullptr;
};

Found find_one(const Reuse& r, host::SkimPieces::Table host::SkimPieces::*table, PyObject* record) {
  Found out{print_of(r, record), nullptr};
  if (out.print && r.before != nullptr) {
    const host::SkimPieces::Table& old = r.before->*table;
    if (auto it = old.find(record); it != old.end() && it->second.print == *out.print) out.earlier = &it->second.piece;
  }
  return out;
}

// A table's records found together on a few threads (core/py/state_print.h's
// in_batches), when every one has a print: then reading them runs no host
// code that could change one before its turn. Else nothing: each is found
// at its turn.
std::vector<Found> found_all(const Reuse& r, host::SkimPieces::Table host::SkimPieces::*table,
                             const std::vector<PyObject*>& records) {
  std::vector<Found> out;
  if (r.after == nullptr) return out;
  (r.after->*table).reserve((r.after->*table).size() + records.size());  // room for every piece kept
  out.resize(records.size());
  core::py::in_batches(records.size(), [&](std::size_t i) { out[i] = find_one(r, table, records[i]); });
  if (std::any_of(out.begin(), out.end(), [](const Found& f) { return !f.print; })) out.clear();
  return out;
}

// The values of a plain dict, or of a plain list, in order (else none).
std::vector<PyObject*> dict_values(PyObject* d) {
  std::vector<PyObject*> out;
  if (!PyDict_CheckExact(d)) return out;
  out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(d)));
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d, &pos, &key, &value)) out.push_back(value);
  return out;
}
std::vector<PyObject*> list_items(PyObject* l) {
  std::vector<PyObject*> out;
  if (!PyList_CheckExact(l)) return out;
  out.resize(static_cast<std::size_t>(PyList_GET_SIZE(l)));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = PyList_GET_ITEM(l, static_cast<Py_ssize_t>(i));
  return out;
}

// Which of `found` is the record met at position i, if any.
const Found* found_at(const std::vector<Found>& found, const std::vector<PyObject*>& records, std::size_t i,
                      py::handle record) {
  return i < found.size() && records[i] == record.ptr() ? &found[i] : nullptr;
}

// The piece of `record`: the earlier read's when it is the same object with
// the same print and `fits` it, else read().
template <class T, class Fits, class Read>
std::shared_ptr<const T> piece_of(const Reuse& r, host::SkimPieces::Table host::SkimPieces::*table, py::handle record,
                                  const Found* found, Fits&& fits, Read&& read) {
  if (r.after == nullptr) return std::make_shared<const T>(read());
  const Found here = found != nullptr ? *found : find_one(r, table, record.ptr());
  std::shared_ptr<const T> piece;
  if (here.earlier != nullptr) {
    auto held = std::static_pointer_cast<const T>(*here.earlier);
    if (fits(*held)) piece = std::move(held);
  }
  if (!piece) piece = std::make_shared<const T>(read());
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

template <class Scope>
auto scoped(const ScopeKey& key) {
  return [&key](const Scope& s) { return s.scope == key.view(); };
}

void gather_defs(const Keys& k, py::handle data, sk::Tables& t, const Reuse& r) {
  PyObject* defs = find_item(data, k.defs);
  if (!defs) return;
  const std::vector<PyObject*> records = r.after == nullptr ? std::vector<PyObject*>{} : dict_values(defs);
  const std::vector<Found> found = found_all(r, &host::SkimPieces::defs, records);
  std::size_t i = 0;
  each_item(defs, "defs", [&](py::handle scope, py::handle names) {
    const ScopeKey key(scope);
    const Found* f = found_at(found, records, i++, names);
    t.defs.push_back(piece_of<sk::DefScope>(r, &host::SkimPieces::defs, names, f, scoped<sk::DefScope>(key), [&] {
      sk::DefScope d{key.text(), {}};
      each_item(names, "a scope's definitions", [&](py::handle name, py::handle entries) {
        std::vector<sk::DefEntry> list = def_entries(k, entries);  // before the name's text, as errors go
        d.names.emplace_back(text_of(name), std::move(list));
      });
      return d;
    }));
  });
}

void gather_flow(const Keys& k, py::handle data, sk::Tables& t, const Reuse& r) {
  PyObject* flow = find_item(data, k.flow);
  if (!flow) return;
  const std::vector<PyObject*> records = r.after == nullptr ? std::vector<PyObject*>{} : dict_values(flow);
  const std::vector<Found> found = found_all(r, &host::SkimPieces::flow, records);
  std::size_t i = 0;
  each_item(flow, "flow", [&](py::handle scope, py::handle entries) {
    const ScopeKey key(scope);
    const Found* f = found_at(found, records, i++, entries);
    t.flow.push_back(piece_of<sk::FlowScope>(r, &host::SkimPieces::flow, entries, f, scoped<sk::FlowScope>(key), [&] {
      sk::FlowScope f{key.text(), {}};
      for (py::handle e : entries) {
        require_dict(e, "a flow line");
        const std::int64_t line = int_of(need_item(e, k.line), "line");
        f.lines.push_back({line, text_of(need_item(e, k.text)), indent_of(k, e)});
      }
      return f;
    }));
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
  const std::vector<PyObject*> records = r.after == nullptr ? std::vector<PyObject*>{} : dict_values(ext);
  const std::vector<Found> found = found_all(r, &host::SkimPieces::external_calls, records);
  std::size_t i = 0;
  each_item(ext, "external_calls", [&](py::handle scope, py::handle entries) {
    const ScopeKey key(scope);
    const Found* f = found_at(found, records, i++, entries);
    t.external_calls.push_back(
        piece_of<sk::ExternalScope>(r, &host::SkimPieces::external_calls, entries, f, scoped<sk::ExternalScope>(key), [&] {
          sk::ExternalScope x{key.text(), {}};
          for (py::handle e : entries)
            if (std::optional<sk::ExternalEntry> call = external_entry(k, e)) x.calls.push_back(std::move(*call));
          return x;
        }));
  });
}

void gather_edges(const Keys& k, py::handle data, sk::Tables& t, const Reuse& r) {
  PyObject* edges = find_item(data, k.edges);
  if (!edges) return;
  const std::vector<PyObject*> records = r.after == nullptr ? std::vector<PyObject*>{} : list_items(edges);
  const std::vector<Found> found = found_all(r, &host::SkimPieces::edges, records);
  std::size_t i = 0;
  for (py::handle e : py::reinterpret_borrow<py::object>(edges)) {
    const Found* f = found_at(found, records, i++, e);
    t.edges.push_back(piece_of<sk::Edge>(r, &host::SkimPieces::edges, e, f, [](const sk::Edge&) { return true; }, [&] {
      require_dict(e, "an edge");
      sk::Edge edge;
      edge.callee = text_of(need_item(e, k.callee));
      py::object sites = need_item(e, k.sites);
      edge.sites = sites_of(k, sites);
      if (!edge.sites.empty()) edge.caller = text_of(need_item(e, k.caller));
      return edge;
    }));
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
