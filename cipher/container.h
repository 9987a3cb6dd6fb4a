// The encrypted cache container: "ORS1", a 16-byte nonce, a 16-byte tag and
// the ciphertext. The payload (compact ASCII JSON, zlib level 6) is XORed with
// an HMAC-SHA256 counter-mode keystream; the tag is the truncated HMAC of
// nonce and ciphertext, checked before anything is decrypted. Bytes without
// the magic are read as plain UTF-8 JSON (caches written before the container).
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher/deflate.h"
#include "cipher/key.h"
#include "core/mapped.h"

namespace cipher {

inline constexpr std::string_view kMagic = "ORS1";
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kHeaderBytes = kMagic.size() + kNonceBytes + kTagBytes;
inline constexpr const char* kIntegrityError =
    "encrypted cache failed its integrity check (wrong key or corrupt file)";
inline constexpr const char* kPlainTooDeep = "plain cache is nested too deeply";

// The large buffers of a round trip (never zero-filled, huge pages).
using Buffer = core::MappedBuffer;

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
// holds the interpreter. Large payloads are compressed and their keystream
// made on up to `threads` threads.
// The threads a round trip uses: the CPUs the process may run on, at most 8.
unsigned work_threads();
// The payload of compact ASCII JSON text (in pieces, in order): a zlib
// stream at level 6.
ZlibStream make_payload(const std::vector<std::string_view>& json_text, unsigned threads = 1);
// The container of a payload: magic, fresh nonce, tag and ciphertext, into
// `out`, which holds sealed_size(payload.size()) bytes.
std::size_t sealed_size(std::size_t payload_size);
void seal(const ZlibStream& payload, const Key& key, char* out, unsigned threads = 1);
bool is_container(std::string_view data);

// A value's JSON text with the key read for it: what an encrypt has left to
// do once the text is written, which needs neither the host nor its lock.
// The text is its pieces in order, which live as long as `storage` does.
class PendingSeal {
 public:
  PendingSeal(std::vector<std::string_view> text, std::shared_ptr<const void> storage, Key key, unsigned threads)
      : text_(std::move(text)), storage_(std::move(storage)), key_(std::move(key)), threads_(threads) {}
  // The container of the text (make_payload, then seal under a fresh nonce).
  std::string sealed() const;

 private:
  std::vector<std::string_view> text_;
  std::shared_ptr<const void> storage_;
  Key key_;
  unsigned threads_;
};
// Plain bytes as JSON text: ValueError unless they are UTF-8 without a byte
// order mark (which a JSON reader would skip; no cache was written with one).
std::string_view plain_text(std::string_view data);
// The JSON text in a container, checked as plain_text checks it. Every
// failure (no key configured, the tag, the zlib stream, the text) raises
// ValueError(kIntegrityError).
Buffer open_container(std::string_view data, const std::optional<Key>& key, unsigned threads = 1);

}  // namespace cipher
