// toon: TOON text of JSON-like host values with the format's default settings.
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "platform/toon/encode.h"

namespace py = pybind11;

namespace {

// What JSON takes (dicts with str keys, lists, tuples as lists, str, int of any
// size, float, bool, None) encodes; anything else raises TypeError.
py::str encode_value(py::handle value) {
  const core::Json json = core::py::from_python(value, /*exact_big_ints=*/true);
  const std::string text = core::py::nogil([&] { return toon::encode(json); });
  return core::py::str_of(text);
}

}  // namespace

PYBIND11_MODULE(toon, m) {
  core::py::register_errors();
  m.doc() = "TOON text of JSON-like values (indent 2, comma delimiter, no key folding).";
  m.def("encode", &encode_value, py::arg("value"),
        "The TOON text of a JSON-like value; TypeError for a value JSON cannot hold.");
}
