// Shims of the branches that forward to the session and the memory store:
// escalation, memory, read_source with its line count, the selection, the
// reference topics, the plan and the in-flight message.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/session_state.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::dispatcher {

namespace {

// A value that is missing, null or empty counts as an empty list; another
// non-list refuses the call without changing anything.
std::optional<py::list> list_input(const Call& c, const char* key) {
  py::object value = c.optional(key);
  if (!cp::truthy(value)) return py::list();
  if (!PyList_Check(value.ptr())) return std::nullopt;
  return py::reinterpret_borrow<py::list>(value);
}

// The string form of an argument, trimmed; null and missing read as "".
py::str trimmed_text(py::handle value) {
  if (!value || value.is_none()) return py::str("");
  return py::str(py::str(value).attr("strip")());
}

}  // namespace

py::object escalate(const Call& c) {
  py::object reason = c.optional("reason");
  py::str shown = cp::truthy(reason) ? py::str(reason) : py::str("");
  return c.session.attr("escalate")(shown.attr("strip")());
}

py::object memory_tool(const Call& c) {
  py::object root = c.index.attr("source_root");
  py::object store = c.m.attr("memory");
  const std::string tool = cp::utf8(c.name);
  if (tool == "remember") {
    py::object name = c.required("name");
    return store.attr("remember")(root, name, c.optional("description", py::str("")), c.optional("body", py::str("")),
                                  c.optional("type", py::str("finding")));
  }
  return store.attr(tool == "recall" ? "recall" : "forget")(root, c.required("name"));
}

py::object read_source(const Call& c) {
  py::object result = c.query("read_source", py::make_tuple(c.required("name_or_id"), c.optional("start_line"),
                                                            c.optional("end_line")));
  if (c.session.is_none() || !PyDict_Check(result.ptr())) return result;
  if (!PyDict_Contains(result.ptr(), py::str("start_line").ptr()) ||
      !PyDict_Contains(result.ptr(), py::str("end_line").ptr()))
    return result;
  py::object span = py::reinterpret_borrow<py::object>(result[py::str("end_line")]) -
                    py::reinterpret_borrow<py::object>(result[py::str("start_line")]) + py::int_(1);
  if (span < py::int_(0)) span = py::int_(0);
  py::object lines_read = c.session.attr("source_lines_read");
  c.session.attr("source_lines_read") = lines_read + span;
  return result;
}

py::object set_selection(const Call& c) {
  const auto names = list_input(c, "names");
  if (!names) return error_map(d::NAMES_NOT_A_LIST);
  const auto resolve = [&](const py::object& name) {
    return py::list(c.index.attr("_resolve")(name.is_none() ? py::str("") : py::str(name)));
  };
  py::object out = d::selection_answer<cp::HostTree>(*names, resolve);
  if (!c.session.is_none()) c.session.attr("pending_selection") = out[py::str("selected")];
  return out;
}

py::object read_reference(const Call& c) {
  py::object topic = trimmed_text(c.optional("topic", py::str(""))).attr("lower")();
  py::dict topics = c.m.attr("REFERENCE_TOPICS");
  if (!topics.contains(topic)) {
    py::dict out;
    out["error"] = text(d::unknown_topic_error(cp::utf8(topic)));
    py::list available = py::module_::import("builtins").attr("sorted")(topics);
    out["available"] = available;
    return out;
  }
  py::dict out;
  out["topic"] = topic;
  out["text"] = c.m.attr("_alias_text")(topics[topic]);
  return out;
}

py::object update_plan(const Call& c) {
  const auto steps = list_input(c, "steps");
  if (!steps) return error_map(d::STEPS_NOT_A_LIST);
  std::vector<d::PlanStep> given;
  const std::size_t n = std::min<std::size_t>(py::len(*steps), d::PLAN_MAX_STEPS);
  for (std::size_t i = 0; i < n; ++i) {
    py::object entry = (*steps)[i];
    if (!PyDict_Check(entry.ptr())) continue;
    PyObject* status = PyDict_GetItemString(entry.ptr(), "status");
    given.push_back({cp::utf8(trimmed_text(cp::lookup(entry, py::str("step")))),
                     status && PyUnicode_Check(status) ? std::optional(cp::utf8(status)) : std::nullopt});
  }
  py::object out = cp::to_python(d::plan_answer(given));
  if (!c.session.is_none()) c.session.attr("plan") = out[py::str("plan")];
  return out;
}

py::object in_flight_message(const Call& c) {
  py::str message = trimmed_text(c.optional("message", py::str("")));
  if (!cp::truthy(message)) return error_map(d::EMPTY_MESSAGE);
  if (!c.session.is_none()) c.session.attr("_record_narration")(message);
  py::dict out;
  out["note"] = text(d::MESSAGE_SHOWN);
  return out;
}

}  // namespace colloquy::bind::dispatcher
