/*
 * Hashes bytes and draws random ones: digests and tags come from libcrypto, random bytes from the
 * kernel. The functions share no state. sha1_hex passes its digest through to_hex, while
 * hmac_sha256 and random_bytes return raw bytes and throw on failure.
 */
#include "core/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>

#include "core/errors.h"

namespace core {

std::string to_hex(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading each byte as unsigned keeps c >> 4 within 0 to 15; a negative char would index before
  // the table.
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string sha1_hex(std::string_view data) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return to_hex(std::string_view(reinterpret_cast<char*>(md), sizeof md));
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), md, &len))
    throw RuntimeError("HMAC-SHA256 failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked, so each round requests only the rest, after
    // the got bytes already in place.
    const ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "getrandom");
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace core
