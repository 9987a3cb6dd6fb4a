// Digests and random bytes (libcrypto, the operating system's random source).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace core {

std::string sha1_hex(std::string_view data);
// Raw 32-byte HMAC-SHA256 tag.
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string to_hex(std::string_view bytes);
// n bytes from the operating system's cryptographic random source.
std::string random_bytes(std::size_t n);

}  // namespace core
