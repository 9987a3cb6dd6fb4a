// Shims of the branches that forward to the memory store and read source
// with its line count, in the host's own arithmetic.
#include <string>

#include "colloquy/bind/dispatch/call.h"

namespace colloquy::bind::dispatcher {

py::object memory_tool(const Call& c) {
  py::object root = c.index.attr("source_root");
  py::object store = c.m.attr("memory");
  const std::string tool = cp::utf8(c.name);
  // Only remember has optional fields, each with a default. Below, any name other than recall
  // reaches forget, so the caller must send nothing but memory tools here.
  if (tool == "remember") {
    py::object name = c.required("name");
    return store.attr("remember")(root, name, c.optional("description", py::str("")), c.optional("body", py::str("")),
                                  c.optional("type", py::str("finding")));
  }
  return store.attr(tool == "recall" ? "recall" : "forget")(root, c.required("name"));
}

// Returns the index's result untouched and, as a side effect, adds the lines it covers to the
// session's running count.
py::object read_source(const Call& c) {
  py::object result = c.query("read_source", py::make_tuple(c.required("name_or_id"), c.optional("start_line"),
                                                            c.optional("end_line")));
  if (c.session.is_none() || !PyDict_Check(result.ptr())) return result;
  if (!PyDict_Contains(result.ptr(), py::str("start_line").ptr()) ||
      !PyDict_Contains(result.ptr(), py::str("end_line").ptr()))
    return result;
  py::object span = py::reinterpret_borrow<py::object>(result[py::str("end_line")]) -
                    py::reinterpret_borrow<py::object>(result[py::str("start_line")]) + py::int_(1);
  // An end before the start must not lower the count: 5 to 3 gives -1, taken as 0.
  if (span < py::int_(0)) span = py::int_(0);
  py::object lines_read = c.session.attr("source_lines_read");
  c.session.attr("source_lines_read") = lines_read + span;
  return result;
}

}  // namespace colloquy::bind::dispatcher
