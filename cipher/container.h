// The encrypted cache container: "ORS1", a 16-byte nonce, a 16-byte tag and
// the ciphertext. The payload (compact ASCII JSON, zlib level 6) is XORed with
// an HMAC-SHA256 counter-mode keystream; the tag is the truncated HMAC of
// nonce and ciphertext, checked before anything is decrypted. Bytes without
// the magic are read as plain UTF-8 JSON (caches written before the container).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "cipher/key.h"

namespace cipher {

inline constexpr std::string_view kMagic = "ORS1";
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kHeaderBytes = kMagic.size() + kNonceBytes + kTagBytes;
inline constexpr const char* kIntegrityError =
    "encrypted cache failed its integrity check (wrong key or corrupt file)";
inline constexpr const char* kPlainTooDeep = "plain cache is nested too deeply";

// Bytes in one anonymous mapping, for the large buffers of a round trip:
// never zero-filled by hand, grown by remapping rather than copying, and
// asked for huge pages, since touching fresh memory page by page costs more
// than inflating into it.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t n) { resize(n); }
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  // Keeps the first min(n, size()) bytes; the rest is undefined.
  void resize(std::size_t n);
  void append(std::string_view bytes);
  char* data() { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// HMAC-SHA256 of `data` under the key (KeyedHmac is where the key is used).
std::string hmac(const Key& key, std::string_view data);
// The first n bytes of the nonce's keystream: HMAC blocks over nonce ||
// counter (8 bytes big-endian), counter from 0.
std::string keystream(const Key& key, std::string_view nonce, std::size_t n);
// a XOR b, aligned at their ends, as long as a; b's extra leading bytes must
// be zero (else OverflowError).
std::string xor_bytes(std::string_view a, std::string_view b);

// The steps of the round trip; the binding writes and reads the JSON text
// itself, straight from and into host values, and reads the key while it
// holds the interpreter.
// The payload of compact ASCII JSON text: zlib level 6.
Buffer make_payload(std::string_view json_text);
// The container of a payload: magic, fresh nonce, tag and ciphertext, into
// `out`, which holds sealed_size(payload.size()) bytes.
std::size_t sealed_size(std::size_t payload_size);
void seal(std::string_view payload, const Key& key, char* out);
bool is_container(std::string_view data);
// Plain bytes as JSON text: ValueError unless they are UTF-8 without a byte
// order mark (which a JSON reader would skip; no cache was written with one).
std::string_view plain_text(std::string_view data);
// The JSON text in a container, checked as plain_text checks it. Every
// failure (no key configured, the tag, the zlib stream, the text) raises
// ValueError(kIntegrityError).
Buffer open_container(std::string_view data, const std::optional<Key>& key);

}  // namespace cipher
