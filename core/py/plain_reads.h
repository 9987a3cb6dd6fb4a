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

#include <optional>

#include "core/json.h"

namespace core::py {

// Past this nesting a value is left to the host's thread.
inline constexpr int kMaxPlainDepth = 48;

// What from_python(o) gives, or nothing when o holds a value that is not
// plain, is nested past kMaxPlainDepth, or is an int beyond 64 signed bits.
std::optional<Json> plain_from_python(PyObject* o);

// The UTF-8 text of an exact str, as utf8() gives it; nothing for another value.
std::optional<std::string> plain_utf8(PyObject* s);

// Whether from_python, called here one level down, converts every value
// plain_from_python reads without reaching the walk's depth or stack limit,
// so values read ahead are what their conversion here would give.
bool plain_reads_fit_here();

}  // namespace core::py
