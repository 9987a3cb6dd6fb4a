// The dispatcher's frame (colloquy/dispatch/dispatch_call.h) with the
// branches the binding serves itself, and the definitions of the dispatcher
// and its wrapper.
#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/dispatcher.h"

namespace colloquy::bind::dispatcher {

namespace {

// The branches with shims of their own, and those whose tool lands with its
// own part of the agent.
py::object served(d::Branch branch, const Call& c) {
  switch (branch) {
    case d::Branch::memory: return memory_tool(c);
    case d::Branch::read_source: return read_source(c);
    case d::Branch::write: return write_tool(c);
    default: break;
  }
  return error_map(d::unavailable_tool_text(cp::utf8(c.name)));
}

}  // namespace

py::object run_dispatch(py::module_ m, const py::object& index, const py::object& name, const py::object& tool_input,
                        const py::object& session) {
  const Call c{m, index, name, tool_input, session};
  return dispatch_call(c, [&c](d::Branch branch) { return served(branch, c); });
}

}  // namespace colloquy::bind::dispatcher

namespace colloquy::bind {

void define_dispatcher(py::module_& m) {
  m.def("_as_int", &dispatcher::as_int, py::arg("v"), "An integer sent as text, as an integer; None for anything else.");
  m.def("_trace_tool", &dispatcher::trace_tool, py::arg("name"), py::arg("tool_input"), py::arg("result"), py::arg("session"),
        "Appends one line to the tool-call trace named by ORVANE_TOOL_TRACE, when it is set.");
  m.def(
      "_run_index_tool",
      [m](const py::object& index, const py::object& name, const py::object& tool_input, const py::object& session) {
        return dispatcher::run_dispatch(m, index, name, tool_input, session);
      },
      py::arg("index"), py::arg("name"), py::arg("tool_input"), py::arg("session") = py::none(),
      "Serves one tool call: its gate, then its branch.");
  m.def(
      "run_index_tool",
      [m](const py::object& index, const py::object& name, const py::object& tool_input, const py::object& session) {
        return dispatcher::run_index_tool(m, index, name, tool_input, session);
      },
      py::arg("index"), py::arg("name"), py::arg("tool_input"), py::arg("session") = py::none(),
      "Runs one tool call; a failure comes back as an error result, never as an exception.");
}

}  // namespace colloquy::bind
