// Call-site counts, directory ids and argument splitting.
#include <atomic>
#include <vector>

#include "core/errors.h"
#include "core/py/gc.h"
#include "core/py/plain_reads.h"
#include "core/py/state_print.h"
#include "refiner/bind/bindings.h"
#include "refiner/bind/records.h"
#include "refiner/utilities.h"

namespace refiner::bind {

namespace {

// An edge's caller or callee as the table's key holds it: the record's own
// str, or for a str of another type a plain str of its text.
py::object plain_str(const py::object& s) {
  if (PyUnicode_CheckExact(s.ptr())) return s;
  return text_str(str_text(s));
}

// A pair of plain strs, left untracked by the host's collector: it can be in
// no cycle, and the collector would untrack it on its first pass anyway.
py::tuple str_pair(const py::object& a, const py::object& b) {
  py::tuple pair = py::make_tuple(a, b);
  PyObject_GC_UnTrack(pair.ptr());
  return pair;
}

// An edge's caller, callee and site count as the loop below takes them.
struct EdgeRead {
  PyObject* caller = nullptr;
  PyObject* callee = nullptr;
  Py_ssize_t sites = 0;
};

// The length of an exact list, tuple, dict or str, as len() gives it.
Py_ssize_t plain_length(PyObject* v) {
  if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) return Py_SIZE(v);
  if (PyDict_CheckExact(v)) return PyDict_GET_SIZE(v);
  if (PyUnicode_CheckExact(v)) return PyUnicode_GET_LENGTH(v);
  throw core::py::NotPlain{};
}

EdgeRead read_edge(const Keys& k, PyObject* e) {
  namespace cpr = core::py;
  PyObject* caller = cpr::plain_item(e, k.caller.ptr());
  PyObject* callee = cpr::plain_item(e, k.callee.ptr());
  PyObject* sites = cpr::plain_item(e, k.sites.ptr());
  if (caller == nullptr || callee == nullptr || sites == nullptr || !PyUnicode_CheckExact(caller) ||
      !PyUnicode_CheckExact(callee))
    throw cpr::NotPlain{};
  return {caller, callee, plain_length(sites)};
}

// Every edge record of an exact list read on a few threads (in_batches),
// when each is a plain dict with str caller and callee and plain sites:
// then the loop over them runs no host code, and each record reads as the
// loop would read it. Else none, and the loop reads them itself.
std::vector<EdgeRead> edges_read_ahead(const Keys& k, PyObject* edges) {
  std::vector<EdgeRead> out;
  if (!PyList_CheckExact(edges)) return out;
  out.resize(static_cast<std::size_t>(PyList_GET_SIZE(edges)));
  std::atomic<bool> odd{false};
  core::py::in_batches(out.size(), [&](std::size_t i) {
    if (odd.load(std::memory_order_relaxed)) return;
    try {
      out[i] = read_edge(k, PyList_GET_ITEM(edges, static_cast<Py_ssize_t>(i)));
    } catch (const core::py::NotPlain&) {
      odd.store(true, std::memory_order_relaxed);
    }
  });
  if (odd) out.clear();
  return out;
}

}  // namespace

// The table is made on the records' own strs: a pair met again keeps its
// place and takes the later count, as count_call_edges does.
py::dict load_call_edges(py::handle data) {
  const Keys& k = keys();
  require_dict(data, "the map document");
  py::dict out;
  py::object edges = need_item(data, k.edges);
  const std::vector<EdgeRead> ahead = edges_read_ahead(k, edges.ptr());
  if (!ahead.empty() || (PyList_CheckExact(edges.ptr()) && PyList_GET_SIZE(edges.ptr()) == 0)) {
    for (const EdgeRead& e : ahead)
      set_item(out, str_pair(py::reinterpret_borrow<py::object>(e.caller), py::reinterpret_borrow<py::object>(e.callee)),
               py::int_(e.sites));
    return out;
  }
  for (py::handle e : edges) {
    require_dict(e, "an edge");
    py::object caller = need_item(e, k.caller);
    py::object callee = need_item(e, k.callee);
    py::object sites = need_item(e, k.sites);
    if (!PyUnicode_Check(caller.ptr()) || !PyUnicode_Check(callee.ptr()))
      throw core::TypeError("an edge's caller and callee must be str");
    const Py_ssize_t n = PyObject_Length(sites.ptr());
    if (n < 0) throw py::error_already_set();
    set_item(out, str_pair(plain_str(caller), plain_str(callee)), py::int_(n));
  }
  return out;
}

std::string dir_node_id(py::handle dir_parts) {
  std::vector<std::string> parts;
  for (py::handle p : dir_parts) {
    if (!PyUnicode_Check(p.ptr()))
      throw core::TypeError("sequence item " + std::to_string(parts.size()) + ": expected str instance, " +
                            Py_TYPE(p.ptr())->tp_name + " found");
    parts.push_back(str_text(p));
  }
  return refiner::dir_node_id(parts);
}

py::list split_top_level_args(py::handle arg_text) {
  if (!PyUnicode_Check(arg_text.ptr()))
    throw core::TypeError(std::string("arg_text must be a str, not ") + Py_TYPE(arg_text.ptr())->tp_name);
  py::list out;
  for (const auto& a : refiner::split_top_level_args(str_text(arg_text))) out.append(text_str(a));
  return out;
}

// The dispatch candidates are filled in later, by the code index.
py::list build_candidate_edges(py::handle) { return py::list(); }

}  // namespace refiner::bind
