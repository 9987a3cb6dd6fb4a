// The encrypted cache container: "ORS1", a 16-byte nonce, a 16-byte tag and
// the ciphertext. The payload (compact ASCII JSON, zlib level 6) is XORed with
// an HMAC-SHA256 counter-mode keystream; the tag is the truncated HMAC of
// nonce and ciphertext, checked before anything is decrypted. Bytes without
// the magic are read as plain UTF-8 JSON (caches written before the container).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "cipher/key.h"
#include "core/json.h"

namespace cipher {

inline constexpr std::string_view kMagic = "ORS1";
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kHeaderBytes = kMagic.size() + kNonceBytes + kTagBytes;
inline constexpr const char* kIntegrityError =
    "encrypted cache failed its integrity check (wrong key or corrupt file)";
inline constexpr const char* kPlainTooDeep = "plain cache is nested too deeply";

// HMAC-SHA256 of `data` under the key: the one place the key is used.
std::string hmac(const Key& key, std::string_view data);
// The first n bytes of the nonce's keystream: HMAC blocks over nonce ||
// counter (8 bytes big-endian), counter from 0.
std::string keystream(const Key& key, std::string_view nonce, std::size_t n);
// a XOR b, aligned at their ends, as long as a; b's extra leading bytes must
// be zero (else OverflowError).
std::string xor_bytes(std::string_view a, std::string_view b);

// The whole round trip; the key is read from its setting at each call.
// A set or a non-finite float raises (TypeError, ValueError) before the key is
// read. Every failure after the magic raises ValueError(kIntegrityError);
// plain bytes that are not UTF-8 JSON without a byte order mark, or that nest
// too deeply, raise ValueError.
std::string encrypt(const core::Json& value);
core::Json decrypt(std::string_view data);

// The steps, for callers that read the key apart from the work (the binding
// reads the environment while it holds the interpreter).
// Compact ASCII JSON, zlib level 6.
std::string make_payload(const core::Json& value);
// Magic, fresh nonce, tag and ciphertext around the payload.
std::string seal(std::string payload, const Key& key);
bool is_container(std::string_view data);
core::Json parse_plain(std::string_view data);
// A container; no key (none configured) fails the integrity check.
core::Json open_container(std::string_view data, const std::optional<Key>& key);

}  // namespace cipher
