// The tool-call wrapper's coercion of numbers sent as text, by the host's
// own digit test and int() (the wrapper: colloquy/dispatch/tool_call.h).
#include <string_view>

#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/dispatcher.h"

namespace colloquy::bind::dispatcher {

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

}  // namespace colloquy::bind::dispatcher
