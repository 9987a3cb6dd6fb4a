// Argument checks of the bindings: each takes the host value and the name the
// error message gives it, checks its type and converts it. A wrong type raises
// TypeError "<what> must be <type>, not <type name>".
#pragma once
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"

namespace core::py {

// The UTF-8 text of a str object. Lone surrogates (names the host decoded
// with surrogate escapes) are kept, encoded as such, so they come back
// unchanged through the bridge.
inline std::string utf8(pybind11::handle s) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return std::string(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  auto b = pybind11::reinterpret_steal<pybind11::object>(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass"));
  if (!b) throw pybind11::error_already_set();
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// The host's str() of any value as text, "" for None (a missing value); a
// value whose str() fails shows as "" too. For texts shown, never for names.
inline std::string shown_text(pybind11::handle obj) {
  if (!obj || obj.is_none()) return std::string();
  if (PyUnicode_Check(obj.ptr())) return utf8(obj);
  auto s = pybind11::reinterpret_steal<pybind11::object>(PyObject_Str(obj.ptr()));
  if (!s) {
    PyErr_Clear();
    return std::string();
  }
  return utf8(s);
}

[[noreturn]] inline void wrong_type(pybind11::handle obj, const char* what, const char* expected) {
  throw core::TypeError(std::string(what) + " must be " + expected + ", not " + Py_TYPE(obj.ptr())->tp_name);
}

// A str argument as text: a str with lone surrogates raises UnicodeEncodeError,
// as encoding it would.
inline std::string str_arg(pybind11::handle obj, const char* what) {
  if (!PyUnicode_Check(obj.ptr())) wrong_type(obj, what, "str");
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!p) throw pybind11::error_already_set();
  return std::string(p, static_cast<std::size_t>(n));
}

// A str argument that names a file (or holds names of files): lone surrogates
// pass, as utf8() keeps them.
inline std::string name_arg(pybind11::handle obj, const char* what) {
  if (!PyUnicode_Check(obj.ptr())) wrong_type(obj, what, "str");
  return utf8(obj);
}

inline std::optional<std::string> opt_str_arg(pybind11::handle obj, const char* what) {
  if (obj.is_none()) return std::nullopt;
  return str_arg(obj, what);
}

inline std::optional<std::string> opt_name_arg(pybind11::handle obj, const char* what) {
  if (obj.is_none()) return std::nullopt;
  return name_arg(obj, what);
}

// An int that fits in 64 bits (else OverflowError). bool is an int, as in the host.
inline std::int64_t int_arg(pybind11::handle obj, const char* what) {
  if (!PyLong_Check(obj.ptr())) wrong_type(obj, what, "int");
  const long long v = PyLong_AsLongLong(obj.ptr());
  if (v == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  return v;
}

inline std::optional<std::int64_t> opt_int_arg(pybind11::handle obj, const char* what) {
  if (obj.is_none()) return std::nullopt;
  return int_arg(obj, what);
}

inline pybind11::list list_arg(pybind11::handle obj, const char* what) {
  if (!PyList_Check(obj.ptr())) wrong_type(obj, what, "a list");
  return pybind11::reinterpret_borrow<pybind11::list>(obj);
}

inline pybind11::dict dict_arg(pybind11::handle obj, const char* what) {
  if (!PyDict_Check(obj.ptr())) wrong_type(obj, what, "a dict");
  return pybind11::reinterpret_borrow<pybind11::dict>(obj);
}

// A dict argument where None reads as an empty dict.
inline pybind11::dict dict_or_empty_arg(pybind11::handle obj, const char* what) {
  if (obj.is_none()) return pybind11::dict();
  return dict_arg(obj, what);
}

// The bytes of a bytes-like object (bytes, bytearray, memoryview, ...).
inline std::string bytes_arg(pybind11::handle obj, const char* what) {
  if (!PyObject_CheckBuffer(obj.ptr()) || PyUnicode_Check(obj.ptr())) wrong_type(obj, what, "a bytes-like object");
  Py_buffer view;
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE) != 0) throw pybind11::error_already_set();
  std::string out(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  return out;
}

// os.fsencode(os.fspath(obj)): a str or path-like object as file-system
// bytes; a bytes path passes as it is when `bytes_ok`.
inline std::string fs_path_arg(pybind11::handle obj, const char* what, bool bytes_ok = false) {
  pybind11::object s = PyUnicode_Check(obj.ptr()) ? pybind11::reinterpret_borrow<pybind11::object>(obj)
                                                  : pybind11::module_::import("os").attr("fspath")(obj);
  if (bytes_ok && PyBytes_Check(s.ptr()))
    return std::string(PyBytes_AS_STRING(s.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(s.ptr())));
  if (!PyUnicode_Check(s.ptr()))
    wrong_type(s, what, bytes_ok ? "a str or path-like object" : "str or a path-like object giving str");
  auto b = pybind11::reinterpret_steal<pybind11::object>(PyUnicode_EncodeFSDefault(s.ptr()));
  if (!b) throw pybind11::error_already_set();
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

inline std::optional<std::string> opt_fs_path_arg(pybind11::handle obj, const char* what) {
  if (obj.is_none()) return std::nullopt;
  return fs_path_arg(obj, what);
}

// The members of any iterable, each as fs_path_arg takes it.
inline std::vector<std::string> fs_path_items(pybind11::handle items, const char* what) {
  std::vector<std::string> out;
  for (pybind11::handle v : items) out.push_back(fs_path_arg(v, what));
  return out;
}

// The str members of any iterable as file-system bytes: "<what> must be
// str, not <type>" for another type.
inline std::vector<std::string> fs_str_items(pybind11::handle items, const char* what) {
  std::vector<std::string> out;
  for (pybind11::handle v : items) {
    if (!PyUnicode_Check(v.ptr())) throw core::TypeError(std::string(what) + " must be str, not " + Py_TYPE(v.ptr())->tp_name);
    out.push_back(fs_path_arg(v, what, true));
  }
  return out;
}

// The str members of a list or tuple, as names (lone surrogates pass).
inline std::vector<std::string> name_list_arg(pybind11::handle seq, const char* what) {
  if (!PyList_Check(seq.ptr()) && !PyTuple_Check(seq.ptr())) wrong_type(seq, what, "a list");
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq.ptr())));
  for (pybind11::handle v : seq) out.push_back(name_arg(v, what));
  return out;
}

// The str members of any iterable (a set, a dict's keys ...), as names.
inline std::vector<std::string> name_items(pybind11::handle items, const char* what) {
  std::vector<std::string> out;
  for (pybind11::handle v : items) out.push_back(name_arg(v, what));
  return out;
}

// The str members of any iterable, as text (lone surrogates raise).
inline std::vector<std::string> str_items(pybind11::handle items, const char* what) {
  std::vector<std::string> out;
  for (pybind11::handle v : items) out.push_back(str_arg(v, what));
  return out;
}

// The members of any iterable, each as the host's str() shows it (shown_text).
inline std::vector<std::string> shown_items(pybind11::handle items, const char*) {
  std::vector<std::string> out;
  for (pybind11::handle v : items) out.push_back(shown_text(v));
  return out;
}

// The int members of any iterable (a set of start bytes, say): members of
// other types, and ints beyond 64 bits, are passed over.
inline std::unordered_set<std::int64_t> int_members(pybind11::handle items) {
  std::unordered_set<std::int64_t> out;
  for (pybind11::handle item : items) {
    if (!PyLong_Check(item.ptr())) continue;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
    if (!overflow) out.insert(v);
  }
  return out;
}

// The str members of a stored collection (a tuple, list or set; a str or
// bytes is not one), as names: "a list of <what> must not be a <type>".
inline std::vector<std::string> stored_names(pybind11::handle seq, const char* what) {
  if (PyUnicode_Check(seq.ptr()) || PyBytes_Check(seq.ptr()))
    throw core::TypeError(std::string("a list of ") + what + " must not be a " + Py_TYPE(seq.ptr())->tp_name);
  return name_items(seq, what);
}

}  // namespace core::py
