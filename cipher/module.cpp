// cipher: the encrypted container of the engine's on-disk caches.
//
// The key is read with the interpreter held (the environment is shared with
// the host's threads); the work on bytes runs without it. The JSON text is
// written from the host values and read back into host values directly.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cipher/container.h"
#include "cipher/cipher.h"
#include "cipher/key.h"
#include "core/errors.h"
#include "core/py/bridge.h"
#include "core/py/buffers.h"
#include "core/py/gc.h"
#include "core/py/json_loads.h"
#include "core/py/json_text.h"
#include "core/py/own.h"
#include "core/reclaim.h"

namespace py = pybind11;
using namespace pybind11::literals;
using core::py::buffer_bytes;
using core::py::bytes_of;
using core::py::nogil;

namespace {

cipher::Key key_for_use() { return std::move(*cipher::load_key(true)); }

// json.dumps(obj, separators=(",", ":"), allow_nan=False): a value JSON
// cannot hold raises before the key is read, and NaN or an infinity is
// refused rather than stored where no reader takes it back.
core::DumpOptions text_options() { return core::DumpOptions::compact(true); }
constexpr bool kAllowNan = false;

void json_text(py::handle obj, unsigned threads, const core::py::PiecesUse& use) {
  core::py::dumps_host_pieces(use, obj, text_options(), threads, kAllowNan);
}

py::bytes encrypt(py::handle obj) {
  const unsigned threads = cipher::work_threads();
  cipher::ZlibStream payload;
  json_text(obj, threads, [&](const std::vector<std::string_view>& text) {
    payload = nogil([&] { return cipher::make_payload(text, threads); });
  });
  const cipher::Key key = key_for_use();
  // Sealed straight into the bytes object, which no other thread sees yet.
  const std::size_t n = cipher::sealed_size(payload.size());
  auto out = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
  if (!out) throw py::error_already_set();
  char* at = PyBytes_AS_STRING(out.ptr());
  nogil([&] { cipher::seal(payload, key, at, threads); });
  core::release_later_value(std::move(payload));  // unmapped off this thread
  return out;
}

bool encrypt_text(PyObject* obj, std::optional<cipher::PendingSeal>* out) noexcept {
  return core::py::guarded_entry<bool>(false, [&] {
    const unsigned threads = cipher::work_threads();
    // The pieces are kept where they were written; the seal reads them in turn.
    core::py::HeldText text = core::py::dumps_host_held(obj, text_options(), threads, kAllowNan);
    out->emplace(std::move(text.pieces), std::move(text.storage), key_for_use(), threads);
    return true;
  });
}

py::object decrypt(py::handle data) {
  const core::py::HeldBytes held(data);
  const std::string_view bytes = held.view();
  if (!cipher::is_container(bytes)) {
    const std::string_view text = nogil([&] { return cipher::plain_text(bytes); });
    try {
      return core::py::loads_host(text);
    } catch (const core::RecursionError&) {
      throw core::ValueError(cipher::kPlainTooDeep);
    }
  }
  const std::optional<cipher::Key> key = cipher::load_key(false);
  cipher::Buffer text = nogil([&] { return cipher::open_container(bytes, key, cipher::work_threads()); });
  // A value nested too deeply to build fails as any other unreadable cache.
  py::object value;
  try {
    value = core::py::loads_host(text.view());
  } catch (const core::Error&) {
    throw core::ValueError(cipher::kIntegrityError);
  }
  core::release_later_value(std::move(text));  // unmapped off this thread
  return value;
}

py::bytes hmac(py::handle data) { return bytes_of(cipher::hmac(key_for_use(), buffer_bytes(data))); }

py::bytes keystream(py::handle nonce, Py_ssize_t n) {
  if (n <= 0) return py::bytes("");
  return bytes_of(cipher::keystream(key_for_use(), buffer_bytes(nonce), static_cast<std::size_t>(n)));
}

py::bytes xor_bytes(py::handle a, py::handle b) { return bytes_of(cipher::xor_bytes(buffer_bytes(a), buffer_bytes(b))); }

}  // namespace

PYBIND11_MODULE(cipher, m) {
  core::py::register_errors();
  m.doc() = "Authenticated encrypted container for the engine's on-disk caches.";

  m.attr("_MAGIC") = bytes_of(cipher::kMagic);

  m.def("encrypt", &encrypt, "obj"_a, "The encrypted container of a JSON-like value.");
  m.def("decrypt", &decrypt, "data"_a, "The value stored in an encrypted container (or in a plain JSON cache).");
  m.def("_hmac", &hmac, "data"_a);
  m.def("_keystream", &keystream, "nonce"_a, "n"_a);
  m.def("_xor", &xor_bytes, "a"_a, "b"_a);

  // A sibling's binding that finds encrypt or decrypt unreplaced calls them
  // here, not through the host.
  core::py::note_own_functions(m);
  core::py::offer_entry<&encrypt>("cipher", "encrypt");
  core::py::offer_entry<&decrypt>("cipher", "decrypt");
  const cipher::EncryptTextEntry text_entry = &encrypt_text;
  core::own::offer("cipher", cipher::kEncryptTextEntry, reinterpret_cast<core::own::Entry>(text_entry));
}
