// Call-site counts, directory ids and argument splitting.
#include <vector>

#include "core/errors.h"
#include "core/py/gc.h"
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

}  // namespace

// The table is made on the records' own strs: a pair met again keeps its
// place and takes the later count, as count_call_edges does.
py::dict load_call_edges(py::handle data) {
  const Keys& k = keys();
  require_dict(data, "the map document");
  py::dict out;
  for (py::handle e : need_item(data, k.edges)) {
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
