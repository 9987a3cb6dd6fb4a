// JSON text of host values, in the layouts of core::dumps (the host's
// json.dumps): the one writer for results that may hold values JSON cannot.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace core::py {

// What becomes of a value that has no JSON form.
enum class NonJson {
  raise,    // TypeError, as json.dumps(v) raises
  as_text,  // its host str() text, as json.dumps(v, default=str) writes it
};

// Byte-identical to json.dumps(obj, ...) for the same options: str, int (any
// size), float, bool, None, list, tuple and dict (keys str, int, float, bool
// or None) of the host and their subclasses. Raises TypeError for another key
// (with either NonJson), ValueError "Circular reference detected" and
// RecursionError past core::kMaxWalkDepth; an error of a host str() passes.
// Without allow_nan a non-finite float (value or key) raises ValueError, as
// json.dumps(allow_nan=False) does. Needs the GIL.
std::string dumps_host(pybind11::handle obj, const DumpOptions& opt = DumpOptions{},
                       NonJson non_json = NonJson::raise, bool allow_nan = true);

// The same text handed to `sink` in order, in pieces of about a megabyte, as
// it is written: a large text need not be held whole. After an error what
// was handed is an unfinished text.
using TextSink = std::function<void(std::string_view)>;
void dumps_host_to(const TextSink& sink, pybind11::handle obj, const DumpOptions& opt = DumpOptions{},
                   NonJson non_json = NonJson::raise, bool allow_nan = true);

// dumps_host_to(sink, obj, opt, NonJson::raise, allow_nan)'s text, handed
// to `use` whole as pieces in order, which live until it returns. The items
// of the large containers near the top of the value are written on up to
// `threads` threads. The caller holds the interpreter throughout, so nothing
// can change the values; the workers only read them (no reference counts,
// no host calls). What they cannot write that way (a value without a JSON
// form, an int beyond 64 bits, a key that is not a str, a cycle, deep
// nesting) has the whole text written by dumps_host_to, with its error if any.
// True when the workers wrote the large containers, false when the caller's
// thread wrote the whole text (a small value, or one of those cases).
using PiecesUse = std::function<void(const std::vector<std::string_view>&)>;
bool dumps_host_pieces(const PiecesUse& use, pybind11::handle obj, const DumpOptions& opt, unsigned threads,
                       bool allow_nan = true);

// The same text kept for use after the call, on any thread: its pieces in
// order, which live as long as `storage` does.
struct HeldText {
  std::vector<std::string_view> pieces;
  std::shared_ptr<const void> storage;
  bool on_workers = false;  // dumps_host_pieces' answer
};
HeldText dumps_host_held(pybind11::handle obj, const DumpOptions& opt, unsigned threads, bool allow_nan = true);

}  // namespace core::py
