// What the compaction and summary shims read of history records: fields of
// maps and provider objects alike, the plain JSON text that measures and
// archives use, and the keys that match tool results to their calls.
#pragma once
#include <string>
#include <string_view>

#include "colloquy/bind/session/kit.h"
#include "core/json.h"
#include "core/py/json_text.h"

namespace colloquy::bind::chat {

inline bool begins_with(py::handle v, std::string_view prefix) {
  if (!v || !PyUnicode_Check(v.ptr())) return false;
  py::str head = text(prefix);
  const Py_ssize_t hit = PyUnicode_Tailmatch(v.ptr(), head.ptr(), 0, PY_SSIZE_T_MAX, -1);
  if (hit < 0) throw py::error_already_set();
  return hit == 1;
}

// A field of a block held as a map or as a provider's attribute object; a
// missing or None field is a null handle.
inline py::object field(py::handle block, const char* name) {
  py::object v = cp::field_of(block, name);
  return v.is_none() ? py::object() : v;
}

// The plain JSON text form every measure and archive uses.
inline std::string plain_json(py::handle v) {
  static const core::DumpOptions options = core::DumpOptions::spaced(true);
  return cp::dumps_host(v, options, cp::NonJson::as_text);
}

// A stable key for a tool-call id: ids are compared as the host's dict would
// for the str, None and int ids the providers send.
inline std::string id_key(py::handle id) {
  if (!id || id.is_none()) return "n";
  if (PyUnicode_Check(id.ptr())) return "s" + cp::utf8(id);
  return "r" + cp::utf8(py::repr(id));
}

// The host's str() text of a name; None shows as None.
inline std::string name_text(py::handle v) {
  if (!v) return "None";
  return PyUnicode_Check(v.ptr()) ? cp::utf8(v) : cp::utf8(py::str(v));
}

}  // namespace colloquy::bind::chat
