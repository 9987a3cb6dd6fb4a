// cipher: the encrypted container of the engine's on-disk caches.
#include <pybind11/pybind11.h>

#include "cipher/container.h"
#include "cipher/key.h"
#include "core/errors.h"
#include "core/py/bridge.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// The bytes of any bytes-like object (bytes, bytearray, memoryview).
std::string bytes_of(py::handle obj) {
  Py_buffer view;
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  std::string out(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  return out;
}

py::bytes to_bytes(const std::string& s) { return py::bytes(s.data(), s.size()); }

cipher::Key key_for_use() { return std::move(*cipher::load_key(true)); }

}  // namespace

PYBIND11_MODULE(cipher, m) {
  core::py::register_errors();
  m.doc() = "Authenticated encrypted container for the engine's on-disk caches.";

  m.attr("_MAGIC") = to_bytes(std::string(cipher::kMagic));

  // The key is read with the interpreter held (the environment is shared
  // with the host's threads); the work runs without it.
  m.def("encrypt", [](py::handle obj) {
    const core::Json value = core::py::from_python(obj);
    std::string payload;
    {
      py::gil_scoped_release unlocked;
      payload = cipher::make_payload(value);
    }
    const cipher::Key key = key_for_use();
    std::string out;
    {
      py::gil_scoped_release unlocked;
      out = cipher::seal(std::move(payload), key);
    }
    return to_bytes(out);
  }, "obj"_a, "The encrypted container of a JSON-like value.");

  m.def("decrypt", [](py::handle data) {
    const std::string bytes = bytes_of(data);
    const bool container = cipher::is_container(bytes);
    const std::optional<cipher::Key> key = container ? cipher::load_key(false) : std::nullopt;
    core::Json value;
    {
      py::gil_scoped_release unlocked;
      value = container ? cipher::open_container(bytes, key) : cipher::parse_plain(bytes);
    }
    // A value the reader took can still nest past what the conversion walks;
    // the caller sees the same ValueError as for any other unreadable cache.
    try {
      return core::py::to_python(value);
    } catch (const core::RecursionError&) {
      throw core::ValueError(container ? cipher::kIntegrityError : cipher::kPlainTooDeep);
    }
  }, "data"_a, "The value stored in an encrypted container (or in a plain JSON cache).");

  m.def("_hmac", [](py::handle data) {
    return to_bytes(cipher::hmac(key_for_use(), bytes_of(data)));
  }, "data"_a);

  m.def("_keystream", [](py::handle nonce, Py_ssize_t n) {
    if (n <= 0) return py::bytes("");
    return to_bytes(cipher::keystream(key_for_use(), bytes_of(nonce), static_cast<std::size_t>(n)));
  }, "nonce"_a, "n"_a);

  m.def("_xor", [](py::handle a, py::handle b) {
    return to_bytes(cipher::xor_bytes(bytes_of(a), bytes_of(b)));
  }, "a"_a, "b"_a);
}
