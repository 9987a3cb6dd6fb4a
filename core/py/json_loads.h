// JSON text straight into host values, with no JSON value in between: the
// reader for large documents that end up in the host anyway. The text is
// read into a tape of events (core/json_tape.h), on a thread of its own for
// a large text, while the host values are made from the events that have
// arrived; a text the tape refuses is read again by a one-pass reader that
// words the host's error.
#pragma once
#include <pybind11/pybind11.h>

#include <string_view>

namespace core::py {

// Equal to the host's json.loads(text) for UTF-8 text: dict keys in the
// text's order (a repeated key keeps its first place and takes the last
// value), ints of any size, floats as float() reads them, NaN, Infinity and
// -Infinity, lone surrogate escapes kept, control characters refused inside
// strings. Text that is not valid UTF-8 is the caller's to refuse. A syntax
// error raises ValueError with json.loads's message; nesting deeper than
// kMaxWalkDepth (or than the thread's stack allows) raises RecursionError.
// Strings spelled alike share one str (keys and values; json.loads shares
// keys only), and so do ints below 65536, and dicts whose key order recurs
// share one key table (core/py/layout.h): a large document then takes far
// less memory. The collector is paused, and new object arenas come with
// their pages present, meanwhile. Needs the GIL.
pybind11::object loads_host(std::string_view text);

}  // namespace core::py
