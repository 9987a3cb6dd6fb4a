// HMAC-SHA256 under the cache key, with the key's inner and outer hash states
// made once: each message then costs a copy of those states and its own
// bytes, not a fresh keyed context (a keystream asks for one per 32 bytes).
#pragma once
#include <openssl/sha.h>

#include <array>
#include <cstdint>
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
  friend class CounterBlocks;
  friend class HmacStream;
  SHA256_CTX inner_;  // after the key XOR ipad
  SHA256_CTX outer_;  // after the key XOR opad
};

// One HMAC of a message taken in parts as they come. Wiped when it goes.
class HmacStream {
 public:
  explicit HmacStream(const KeyedHmac& mac);
  ~HmacStream();
  HmacStream(const HmacStream&) = delete;
  HmacStream& operator=(const HmacStream&) = delete;

  void update(std::string_view part);
  // The HMAC of every part so far; call once.
  Digest finish();

 private:
  const KeyedHmac& mac_;
  SHA256_CTX work_;
};

// The HMACs of a prefix followed by a counter (8 bytes big-endian), as a
// keystream asks for them: the two padded blocks are laid out once, and
// each counter costs its two hash compressions. The prefix holds at most
// kPrefix bytes. Wiped when it goes.
class CounterBlocks {
 public:
  static constexpr std::size_t kPrefix = KeyedHmac::kShortMessage - 8;
  CounterBlocks(const KeyedHmac& mac, std::string_view prefix);
  ~CounterBlocks();
  CounterBlocks(const CounterBlocks&) = delete;
  CounterBlocks& operator=(const CounterBlocks&) = delete;

  Digest of(std::uint64_t counter);

 private:
  const KeyedHmac& mac_;
  std::size_t counter_at_;
  unsigned char inner_block_[64];
  unsigned char outer_block_[64];
  SHA256_CTX work_;
};

}  // namespace cipher
