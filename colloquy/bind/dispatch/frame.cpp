// Shims of the dispatcher's frame: the route and gate of a tool name, the
// branches that forward to the code index, the answer to an unknown name, and
// numbers sent as names shown as numbers in an error; with the definitions of
// the dispatcher and its wrapper.
#include <string>
#include <string_view>

#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/dispatch/run_tools.h"
#include "colloquy/dispatch/state_tools.h"
#include "core/py/bridge.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::dispatcher {

namespace {

// A member that cannot be read counts as absent, whatever the error (as the
// host's hasattr has it); one read serves both the test and the value.
bool enabled(const py::object& session, const char* member) {
  if (session.is_none()) return false;
  PyObject* value = PyObject_GetAttrString(session.ptr(), member);
  if (!value) {
    PyErr_Clear();
    return false;
  }
  return cp::truthy(py::reinterpret_steal<py::object>(value));
}

bool gate_holds(d::Gate gate, const Call& c) {
  switch (gate) {
    case d::Gate::none: return true;
    case d::Gate::session: return !c.session.is_none();
    case d::Gate::shell: return enabled(c.session, "exec_config") || enabled(c.session, "on_fly_shell");
    case d::Gate::exec: return enabled(c.session, "exec_config");
    case d::Gate::root: return !c.index.attr("source_root").is_none();
    case d::Gate::edit: return enabled(c.session, "edit_config");
  }
  return false;
}

// A branch whose tool lands with its own part of the agent.
py::object not_yet(const Call& c) {
  return error_map(d::unavailable_tool_text(cp::utf8(c.name)));
}

py::object query_arg(const d::QueryArg& arg, const Call& c) {
  const std::string key(arg.key);
  if (arg.required) return c.required(key.c_str());
  py::object value = c.optional(key.c_str(), arg.falsy_fallback ? py::none() : cp::to_python(arg.fallback));
  if (cp::truthy(value)) return value;
  if (!arg.or_key.empty()) return c.optional(std::string(arg.or_key).c_str());
  return arg.falsy_fallback ? cp::to_python(arg.fallback) : value;
}

py::object serve(d::Branch branch, const Call& c) {
  if (const d::IndexQuery* query = d::index_query(branch)) {
    py::tuple args(query->args.size());
    for (std::size_t i = 0; i < query->args.size(); ++i) args[i] = query_arg(query->args[i], c);
    return c.index.attr(text(query->name))(*args);
  }
  using B = d::Branch;
  using T = cp::HostTree;
  switch (branch) {
    case B::upgrade_to_pro: return run_branch(c, d::escalate<T>);
    case B::memory: return memory_tool(c);
    case B::read_source: return read_source(c);
    case B::set_selection: return run_branch(c, d::set_selection<T>);
    case B::read_reference: return run_branch(c, d::read_reference<T>);
    case B::update_plan: return run_branch(c, d::update_plan<T>);
    case B::in_flight_message: return run_branch(c, d::in_flight_message<T>);
    case B::shell: return run_branch(c, d::shell<T>);
    case B::write: return write_tool(c);
    case B::execute_generated_testcase: return run_branch(c, d::execute_generated_testcase<T>);
    case B::backflow: return run_branch(c, d::backflow_with_values<T>);
    case B::execute_from: return run_branch(c, d::execute_from<T>);
    case B::check_last_execution: return run_branch(c, d::check_last_execution<T>);
    default: break;
  }
  return not_yet(c);
}

}  // namespace

py::object run_dispatch(py::module_ m, const py::object& index, const py::object& name, const py::object& tool_input,
                        const py::object& session) {
  const Call c{m, index, name, tool_input, session};
  const std::string tool = PyUnicode_Check(name.ptr()) ? cp::utf8(name) : cp::shown_text(name);
  const auto route = d::route_of(tool);
  if (!route) return error_map(d::unknown_tool_error(tool, cp::truthy(m.attr("TOOL_ALIASES_ON"))));
  if (!gate_holds(route->gate, c)) return error_map(d::gate_refusal(route->gate));
  // A name sent as a number shows as that number in the answer's error.
  return d::with_plain_numbers<cp::HostTree>(serve(route->branch, c), tool_input);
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
