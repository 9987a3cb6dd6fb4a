// Call-site counts, directory ids and argument splitting.
#include <vector>

#include "core/errors.h"
#include "core/py/gc.h"
#include "refiner/bind/bindings.h"
#include "refiner/bind/records.h"
#include "refiner/utilities.h"

namespace refiner::bind {

py::dict load_call_edges(py::handle data) {
  const Keys& k = keys();
  require_dict(data, "the map document");
  std::vector<CallEdgeCount> edges;
  for (py::handle e : need_item(data, k.edges)) {
    require_dict(e, "an edge");
    py::object caller = need_item(e, k.caller);
    py::object callee = need_item(e, k.callee);
    py::object sites = need_item(e, k.sites);
    if (!PyUnicode_Check(caller.ptr()) || !PyUnicode_Check(callee.ptr()))
      throw core::TypeError("an edge's caller and callee must be str");
    const Py_ssize_t n = PyObject_Length(sites.ptr());
    if (n < 0) throw py::error_already_set();
    edges.push_back({str_text(caller), str_text(callee), static_cast<std::int64_t>(n)});
  }
  const auto counts = core::py::nogil([&] { return count_call_edges(std::move(edges)); });
  py::dict out;
  for (const auto& e : counts) set_item(out, py::make_tuple(text_str(e.caller), text_str(e.callee)), py::int_(e.sites));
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
