// HMAC-SHA256 under the cache key, with the key's inner and outer hash states
// made once: each message then costs a copy of those states and its own
// bytes, not a fresh keyed context (a keystream asks for one per 32 bytes).
#pragma once
#include <openssl/sha.h>

#include <array>
#include <initializer_list>
#include <string_view>

#include "cipher/key.h"

namespace cipher {

inline constexpr std::size_t kDigestBytes = 32;
using Digest = std::array<unsigned char, kDigestBytes>;

class KeyedHmac {
 public:
  explicit KeyedHmac(const Key& key);
  ~KeyedHmac();
  KeyedHmac(const KeyedHmac&) = delete;
  KeyedHmac& operator=(const KeyedHmac&) = delete;

  // The HMAC of the parts, one after another, as one message.
  Digest of(std::initializer_list<std::string_view> parts);

  // The HMAC of a message short enough to end in the block after the key's
  // (kShortMessage bytes at most): two hash compressions, no buffering.
  static constexpr std::size_t kShortMessage = 55;
  Digest of_short(std::string_view message);

 private:
  SHA256_CTX inner_;  // after the key XOR ipad
  SHA256_CTX outer_;  // after the key XOR opad
};

}  // namespace cipher
