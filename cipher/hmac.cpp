#include "cipher/hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "core/errors.h"

namespace cipher {

namespace {

constexpr std::size_t kBlockBytes = 64;  // SHA-256's input block

void check(int ok) {
  if (ok != 1) throw core::RuntimeError("HMAC-SHA256 failed");
}

EVP_MD_CTX* new_ctx() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw core::RuntimeError("HMAC-SHA256 failed");
  return ctx;
}

// A SHA-256 state that has taken the padded key XOR pad.
void absorb_key(EVP_MD_CTX* ctx, const unsigned char* block, unsigned char pad) {
  unsigned char padded[kBlockBytes];
  for (std::size_t i = 0; i < kBlockBytes; ++i) padded[i] = static_cast<unsigned char>(block[i] ^ pad);
  const int ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) && EVP_DigestUpdate(ctx, padded, kBlockBytes);
  OPENSSL_cleanse(padded, sizeof padded);
  check(ok ? 1 : 0);
}

}  // namespace

KeyedHmac::KeyedHmac(const Key& key) : inner_(nullptr), outer_(nullptr), work_(nullptr) {
  // A key longer than a block is its digest, as HMAC defines.
  unsigned char block[kBlockBytes] = {};
  const std::string_view k = key.bytes();
  try {
    inner_ = new_ctx();
    outer_ = new_ctx();
    work_ = new_ctx();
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
    EVP_MD_CTX_free(inner_);
    EVP_MD_CTX_free(outer_);
    EVP_MD_CTX_free(work_);
    throw;
  }
  OPENSSL_cleanse(block, sizeof block);
}

// Freeing a digest context wipes its state.
KeyedHmac::~KeyedHmac() {
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
  EVP_MD_CTX_free(work_);
}

Digest KeyedHmac::of(std::initializer_list<std::string_view> parts) {
  Digest inner{}, out{};
  unsigned int n = 0;
  check(EVP_MD_CTX_copy_ex(work_, inner_));
  for (std::string_view part : parts) check(EVP_DigestUpdate(work_, part.data(), part.size()));
  check(EVP_DigestFinal_ex(work_, inner.data(), &n));
  check(EVP_MD_CTX_copy_ex(work_, outer_));
  check(EVP_DigestUpdate(work_, inner.data(), inner.size()));
  check(EVP_DigestFinal_ex(work_, out.data(), &n));
  OPENSSL_cleanse(inner.data(), inner.size());
  return out;
}

}  // namespace cipher
