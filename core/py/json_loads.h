// JSON text straight into host values, with no JSON value in between: the
// reader for large documents that end up in the host anyway. The text is
// read into a tape of events (core/json_tape.h), on a thread of its own for
// a large text, while the host values are made from the events that have
// arrived; a text the tape refuses is read again by a one-pass reader that
// words the host's error.
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace core {
class JsonTape;
}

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

// The same for a text still being written, in order, into the `capacity`
// bytes at `data`, its values made as it comes: `write(tape)` starts the
// writer, which tells the tape how far it has written (JsonTape::arrive) or
// that it gave up (JsonTape::abandon); `written()` waits until the writer
// is done with the tape, and is called before the tape goes however the
// call ends. Null when the tape refused what it read or the writer gave up:
// the caller then has the whole text, once it is there, read by loads_host,
// whose answer (value or error) is the text's. Needs the GIL; the writer
// runs without it and must not wait on this call.
pybind11::object loads_host_arriving(const char* data, std::size_t capacity,
                                     const std::function<void(JsonTape&)>& write,
                                     const std::function<void()>& written);

}  // namespace core::py
