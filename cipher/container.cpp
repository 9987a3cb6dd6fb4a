#include "cipher/container.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/errors.h"
#include "core/hash.h"
#include "core/text.h"

namespace cipher {

namespace {

constexpr int kCompressLevel = 6;

// json.dumps would write NaN and Infinity, which no JSON reader takes back:
// refuse them at write time rather than store a cache that cannot be read.
void check_finite(const core::Json& root) {
  std::vector<const core::Json*> todo{&root};
  while (!todo.empty()) {
    const core::Json* v = todo.back();
    todo.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>()))
      throw core::ValueError("Out of range float values are not JSON compliant");
    if (v->is_structured())
      for (const auto& child : *v) todo.push_back(&child);
  }
}

std::string compress(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                           reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                           kCompressLevel);
  if (rc != Z_OK) throw core::RuntimeError("zlib compression failed");
  out.resize(size);
  return out;
}

// The whole zlib stream; false when it is damaged, cut short or followed by
// more bytes.
bool decompress(std::string_view in, std::string& out) {
  if (in.size() > UINT_MAX / 8) return false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw core::RuntimeError("zlib initialisation failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  out.resize(in.size() * 4 + 64);
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && zs.avail_out > 0) break;  // input ran out
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  out.resize(zs.total_out);
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole;
}

// Counter block i as 8 bytes big-endian.
void put_counter(char* at, std::uint64_t i) {
  for (int b = 7; b >= 0; --b, i >>= 8) at[b] = static_cast<char>(i & 0xff);
}

std::string tag_of(const Key& key, std::string_view nonce, std::string_view ciphertext) {
  std::string covered;
  covered.reserve(nonce.size() + ciphertext.size());
  covered.append(nonce).append(ciphertext);
  return hmac(key, covered).substr(0, kTagBytes);
}

// payload ^= keystream, in one pass.
void apply_keystream(const Key& key, std::string_view nonce, std::string& data) {
  const std::string ks = keystream(key, nonce, data.size());
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ ks[i]);
}

}  // namespace

std::string hmac(const Key& key, std::string_view data) { return core::hmac_sha256(key.bytes(), data); }

std::string keystream(const Key& key, std::string_view nonce, std::size_t n) {
  std::string out;
  out.reserve(n + 32);
  std::string block(nonce);
  block.resize(nonce.size() + 8);
  for (std::uint64_t counter = 0; out.size() < n; ++counter) {
    put_counter(block.data() + nonce.size(), counter);
    out += hmac(key, block);
  }
  out.resize(n);
  return out;
}

std::string xor_bytes(std::string_view a, std::string_view b) {
  if (b.size() > a.size()) {
    const std::size_t extra = b.size() - a.size();
    for (std::size_t i = 0; i < extra; ++i)
      if (b[i] != 0) throw core::OverflowError("int too big to convert");
    b.remove_prefix(extra);
  }
  std::string out(a);
  const std::size_t offset = a.size() - b.size();
  for (std::size_t i = 0; i < b.size(); ++i) out[offset + i] = static_cast<char>(out[offset + i] ^ b[i]);
  return out;
}

core::Json parse_plain(std::string_view text) {
  if (!core::text::is_valid_utf8(text)) throw core::ValueError("plain cache is not valid UTF-8");
  // The JSON reader would skip a byte order mark; no cache was written with one.
  if (core::text::starts_with(text, "\xEF\xBB\xBF"))
    throw core::ValueError("plain cache starts with a byte order mark");
  try {
    return core::parse_json(text);
  } catch (const core::RecursionError&) {
    throw core::ValueError(kPlainTooDeep);
  }
}

std::string make_payload(const core::Json& value) {
  check_finite(value);
  return compress(core::dumps(value, core::DumpOptions::compact(true)));
}

std::string seal(std::string payload, const Key& key) {
  const std::string nonce = core::random_bytes(kNonceBytes);
  apply_keystream(key, nonce, payload);
  std::string out;
  out.reserve(kHeaderBytes + payload.size());
  out.append(kMagic).append(nonce).append(tag_of(key, nonce, payload)).append(payload);
  return out;
}

bool is_container(std::string_view data) { return data.substr(0, kMagic.size()) == kMagic; }

core::Json open_container(std::string_view data, const std::optional<Key>& key) {
  if (!is_container(data)) throw core::ValueError(kIntegrityError);
  const std::string_view nonce = data.substr(kMagic.size(), kNonceBytes);
  const std::string_view tag = data.substr(std::min(data.size(), kMagic.size() + kNonceBytes), kTagBytes);
  const std::string_view body = data.substr(std::min(data.size(), kHeaderBytes));
  // No key configured yet: nothing this user can read was written under it.
  if (!key) throw core::ValueError(kIntegrityError);
  const std::string expected = tag_of(*key, nonce, body);
  if (tag.size() != kTagBytes || CRYPTO_memcmp(expected.data(), tag.data(), kTagBytes) != 0)
    throw core::ValueError(kIntegrityError);
  std::string payload(body);
  apply_keystream(*key, nonce, payload);
  // Past a good tag only a writer holding the key can have made these bytes;
  // still, a reader must see a damaged cache as ValueError and nothing else.
  std::string text;
  if (!decompress(payload, text)) throw core::ValueError(kIntegrityError);
  try {
    return parse_plain(text);
  } catch (const core::Error&) {
    throw core::ValueError(kIntegrityError);
  }
}

std::string encrypt(const core::Json& value) {
  std::string payload = make_payload(value);
  return seal(std::move(payload), *load_key(true));
}

core::Json decrypt(std::string_view data) {
  if (!is_container(data)) return parse_plain(data);
  return open_container(data, load_key(false));
}

}  // namespace cipher
