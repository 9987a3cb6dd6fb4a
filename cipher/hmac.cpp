#include "cipher/hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/errors.h"

// The SHA-256 calls on a plain state are marked deprecated in favour of the
// digest contexts, whose copy per message costs more than hashing a
// keystream block; they stay in the library this is built against.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace cipher {

namespace {

constexpr std::size_t kBlockBytes = 64;  // SHA-256's input block

void check(int ok) {
  if (ok != 1) throw core::RuntimeError("HMAC-SHA256 failed");
}

// A SHA-256 state that has taken the padded key XOR pad: one whole block,
// so nothing waits in its buffer.
void absorb_key(SHA256_CTX& ctx, const unsigned char* block, unsigned char pad) {
  unsigned char padded[kBlockBytes];
  for (std::size_t i = 0; i < kBlockBytes; ++i) padded[i] = static_cast<unsigned char>(block[i] ^ pad);
  const int ok = SHA256_Init(&ctx) && SHA256_Update(&ctx, padded, kBlockBytes);
  OPENSSL_cleanse(padded, sizeof padded);
  check(ok ? 1 : 0);
}

// The digest a state holds after its last block, big-endian words.
void put_state(const SHA256_CTX& ctx, unsigned char* out) {
  for (std::size_t w = 0; w < 8; ++w) {
    std::uint32_t h = ctx.h[w];
    if constexpr (std::endian::native == std::endian::little) h = __builtin_bswap32(h);
    std::memcpy(out + 4 * w, &h, 4);
  }
}

// A state's chaining value set to that of `from`: all that one more
// compression reads and writes.
void set_chain(SHA256_CTX& ctx, const SHA256_CTX& from) { std::memcpy(ctx.h, from.h, sizeof ctx.h); }

// The last block of a message of n bytes (n <= 55) after one block of key:
// the bytes, 0x80, zeros and the bit length of both blocks, big-endian.
void pad_block(unsigned char* block, const unsigned char* bytes, std::size_t n) {
  std::memcpy(block, bytes, n);
  block[n] = 0x80;
  std::memset(block + n + 1, 0, kBlockBytes - n - 1);
  const std::uint64_t bits = (kBlockBytes + n) * 8;
  for (std::size_t i = 0; i < 8; ++i) block[kBlockBytes - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace

KeyedHmac::KeyedHmac(const Key& key) {
  // A key longer than a block is its digest, as HMAC defines.
  unsigned char block[kBlockBytes] = {};
  const std::string_view k = key.bytes();
  try {
    if (k.size() > kBlockBytes) {
      unsigned int n = 0;
      check(EVP_Digest(k.data(), k.size(), block, &n, EVP_sha256(), nullptr));
    } else {
      std::memcpy(block, k.data(), k.size());
    }
    absorb_key(inner_, block, 0x36);
    absorb_key(outer_, block, 0x5c);
  } catch (...) {
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
    throw;
  }
  OPENSSL_cleanse(block, sizeof block);
}

KeyedHmac::~KeyedHmac() {
  OPENSSL_cleanse(&inner_, sizeof inner_);
  OPENSSL_cleanse(&outer_, sizeof outer_);
}

Digest KeyedHmac::of(std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  if (parts.size() == 1 && total <= kShortMessage) return of_short(*parts.begin());
  Digest inner{}, out{};
  SHA256_CTX work = inner_;
  for (std::string_view part : parts) check(SHA256_Update(&work, part.data(), part.size()));
  check(SHA256_Final(inner.data(), &work));
  work = outer_;
  check(SHA256_Update(&work, inner.data(), inner.size()));
  check(SHA256_Final(out.data(), &work));
  OPENSSL_cleanse(inner.data(), inner.size());
  OPENSSL_cleanse(&work, sizeof work);
  return out;
}

Digest KeyedHmac::of_short(std::string_view message) {
  if (message.size() > kShortMessage) return of({message});
  unsigned char block[kBlockBytes];
  Digest out{};
  SHA256_CTX work = inner_;
  pad_block(block, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  SHA256_Transform(&work, block);
  unsigned char inner[kDigestBytes];
  put_state(work, inner);
  work = outer_;
  pad_block(block, inner, kDigestBytes);
  SHA256_Transform(&work, block);
  put_state(work, out.data());
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(&work, sizeof work);
  return out;
}

HmacStream::HmacStream(const KeyedHmac& mac) : mac_(mac), work_(mac.inner_) {}

HmacStream::~HmacStream() { OPENSSL_cleanse(&work_, sizeof work_); }

void HmacStream::update(std::string_view part) { check(SHA256_Update(&work_, part.data(), part.size())); }

Digest HmacStream::finish() {
  Digest inner{}, out{};
  check(SHA256_Final(inner.data(), &work_));
  work_ = mac_.outer_;
  check(SHA256_Update(&work_, inner.data(), inner.size()));
  check(SHA256_Final(out.data(), &work_));
  OPENSSL_cleanse(inner.data(), inner.size());
  return out;
}

CounterBlocks::CounterBlocks(const KeyedHmac& mac, std::string_view prefix)
    : mac_(mac), counter_at_(prefix.size()), work_(mac.inner_) {
  assert(prefix.size() <= kPrefix);
  unsigned char message[KeyedHmac::kShortMessage] = {};
  std::memcpy(message, prefix.data(), prefix.size());
  pad_block(inner_block_, message, prefix.size() + 8);
  pad_block(outer_block_, message, kDigestBytes);  // its first bytes are each inner digest
  OPENSSL_cleanse(message, sizeof message);
}

CounterBlocks::~CounterBlocks() {
  OPENSSL_cleanse(inner_block_, sizeof inner_block_);
  OPENSSL_cleanse(outer_block_, sizeof outer_block_);
  OPENSSL_cleanse(&work_, sizeof work_);
}

Digest CounterBlocks::of(std::uint64_t counter) {
  if constexpr (std::endian::native == std::endian::little) counter = __builtin_bswap64(counter);
  std::memcpy(inner_block_ + counter_at_, &counter, 8);
  set_chain(work_, mac_.inner_);
  SHA256_Transform(&work_, inner_block_);
  put_state(work_, outer_block_);
  set_chain(work_, mac_.outer_);
  SHA256_Transform(&work_, outer_block_);
  Digest out{};
  put_state(work_, out.data());
  return out;
}

}  // namespace cipher

#pragma GCC diagnostic pop
