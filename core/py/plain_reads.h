// Host values read into core values off the host's threads. Only exact plain
// values are read (dict with str keys, list, tuple, str, int, float, bool,
// None), through their structs alone: no reference count, no allocation of
// a host object, no host call, no cached UTF-8 written into a str (a text
// beyond ASCII is encoded from its code points). Anything else is left to
// from_python on the host's thread. Call with the host's lock held by a
// thread that waits meanwhile (core/py/state_print.h's in_batches), so that
// nothing read changes.
#pragma once
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"

namespace core::py {

// Past this nesting a value is left to the host's thread.
inline constexpr int kMaxPlainDepth = 48;

// What from_python(o) gives, or nothing when o holds a value that is not
// plain, is nested past kMaxPlainDepth, or is an int beyond 64 signed bits.
std::optional<Json> plain_from_python(PyObject* o);

// The UTF-8 text of an exact str, as utf8() gives it; nothing for another value.
std::optional<std::string> plain_utf8(PyObject* s);

// Field reads of records read ahead: each throws NotPlain for a value it
// cannot vouch for, and the caller leaves the record to the host's thread.
struct NotPlain {};
// The value under `key` (an exact str) of an exact dict whose keys are all
// exact strs, or null when it has none.
PyObject* plain_item(PyObject* d, PyObject* key);
// An exact str's text (utf8()'s).
std::string plain_text(PyObject* s);
// A bool or an exact int of 64 bits, as an int field reads it.
std::int64_t plain_int(PyObject* v);
// The truth of a plain scalar or container.
bool plain_truth(PyObject* v);
// Whether two exact strs are equal.
bool plain_same_text(PyObject* a, PyObject* b);
// f(item) for each item of an exact list or tuple.
template <class F>
void plain_each(PyObject* v, F&& f) {
  if (PyList_CheckExact(v)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) f(PyList_GET_ITEM(v, i));
  } else if (PyTuple_CheckExact(v)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) f(PyTuple_GET_ITEM(v, i));
  } else {
    throw NotPlain{};
  }
}

// The value under the ASCII name `key` of an exact dict whose keys are all
// exact strs, or null when it has none.
PyObject* plain_field(PyObject* d, const char* key);

// A tree view (core/py/host_tree.h's terms: is_map, map_field, as_json, ...)
// over plain reads, for templated readers of records run off the host's
// threads. It reads as HostTree does wherever it answers; where it cannot
// vouch for a value (not exact, nested past kMaxPlainDepth) it throws
// NotPlain and the record is left to the host's thread.
struct PlainTree {
  using Value = PyObject*;
  static bool is_map(Value v) {
    if (PyDict_CheckExact(v)) return true;
    if (PyDict_Check(v)) throw NotPlain{};
    return false;
  }
  static bool is_plain_list(Value v) {
    if (!PyList_Check(v)) return false;
    if (!PyList_CheckExact(v) || depth_past_plain()) throw NotPlain{};
    return true;
  }
  static Value map_field(Value v, const char* key) {
    if (!v || !is_map(v)) return nullptr;
    return plain_field(v, key);
  }
  static bool is_present(Value v) { return v != nullptr; }
  static Json as_json(Value v) {
    std::optional<Json> out = plain_from_python(v);
    if (!out) throw NotPlain{};
    return std::move(*out);
  }
  template <class F>
  static void each(Value items, F&& f) {
    plain_each(items, std::forward<F>(f));
  }

 private:
  // Nested readers past the plain depth are left to the host's thread, whose
  // own depth guard then decides.
  static bool depth_past_plain();
};

// Whether from_python, called here one level down, converts every value
// plain_from_python reads without reaching the walk's depth or stack limit,
// so values read ahead are what their conversion here would give.
bool plain_reads_fit_here();

}  // namespace core::py
