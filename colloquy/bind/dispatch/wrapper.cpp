// Shims of the tool-call wrapper: numbers sent as text coerced, the
// dispatcher's failure turned into an error result, the optional trace line,
// and the activity and progress records.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/settings/env.h"
#include "core/json.h"
#include "core/py/json_text.h"

namespace colloquy::bind::dispatcher {

namespace {

void coerce(const py::object& tool_input) {
  for (std::string_view key : d::COERCED_KEYS) {
    py::str k = text(key);
    const int present = PySequence_Contains(tool_input.ptr(), k.ptr());
    if (present < 0) throw py::error_already_set();
    if (present == 0) continue;
    py::object value = tool_input[k];
    if (value.is_none()) continue;
    py::object n = as_int(value);
    if (!n.is_none()) tool_input[k] = n;
  }
}

py::dict failure_result(py::error_already_set& e) {
  return error_map(d::call_failure_text(exception_text(e)));
}

void append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace

void trace_tool(const py::object& name, const py::object& tool_input, const py::object& result,
                const py::object& session) {
  const std::optional<std::string> target = colloquy::settings::tool_trace_path();
  if (!target) return;
  try {
    py::dict args;
    for (auto item : tool_input.attr("items")()) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      py::object value = pair[1];
      const bool content = PyUnicode_Check(pair[0].ptr()) && cp::utf8(pair[0]) == "content";
      if (content && PyUnicode_Check(value.ptr()))
        value = text(d::trace_content_text(static_cast<std::size_t>(PyUnicode_GetLength(value.ptr()))));
      args[pair[0]] = value;
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    py::dict line;
    line["ts"] = std::round(now * 1000.0) / 1000.0;
    const bool has_session = !session.is_none();
    line["model"] = has_session && py::hasattr(session, "model_id") ? py::object(session.attr("model_id")) : py::none();
    line["sid"] = has_session ? py::object(py::int_(reinterpret_cast<std::uintptr_t>(session.ptr()))) : py::none();
    line["tool"] = name;
    line["args"] = args;
    line["ok"] = !has_error(result);
    append_line(*target, cp::dumps_host(line, core::DumpOptions::spaced(false), cp::NonJson::as_text) + "\n");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
}

// The coercion of numbers sent as text: the host's own digit test and int().
py::object as_int(const py::object& v) {
  if (PyBool_Check(v.ptr())) return py::none();
  if (PyLong_Check(v.ptr())) return v;
  if (!PyUnicode_Check(v.ptr())) return py::none();
  py::object trimmed = v.attr("strip")();
  py::object digits = trimmed.attr("lstrip")("-");
  if (!cp::truthy(digits) || !cp::truthy(digits.attr("isdigit")())) return py::none();
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type))(trimmed);
}

py::object run_index_tool(py::module_ m, const py::object& index, const py::object& name, const py::object& tool_input,
                          const py::object& session) {
  py::object result;
  try {
    coerce(tool_input);
    result = m.attr("_run_index_tool")(index, name, tool_input, session);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    result = failure_result(e);
  } catch (const std::exception&) {
    // A C++ error that reached the wrapper untranslated: as the host sees it.
    cp::set_error_from_current_exception();
    py::error_already_set e;
    if (!e.matches(PyExc_Exception)) throw e;
    result = failure_result(e);
  }
  trace_tool(name, tool_input, result, session);
  m.attr("_record_activity")(session, index, name, tool_input);
  m.attr("_note_progress")(session, tool_input);
  return result;
}

}  // namespace colloquy::bind::dispatcher
