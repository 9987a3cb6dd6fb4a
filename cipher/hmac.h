// HMAC-SHA256 under the cache key, with the key's inner and outer hash states
// made once: each message then costs a copy of those states and its own
// bytes, not a fresh keyed context (a keystream asks for one per 32 bytes).
#pragma once
#include <array>
#include <initializer_list>
#include <string_view>

#include "cipher/key.h"

struct evp_md_ctx_st;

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

 private:
  evp_md_ctx_st* inner_;  // after the key XOR ipad
  evp_md_ctx_st* outer_;  // after the key XOR opad
  evp_md_ctx_st* work_;
};

}  // namespace cipher
