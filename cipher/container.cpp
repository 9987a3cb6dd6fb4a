#include "cipher/container.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "cipher/deflate.h"
#include "cipher/hmac.h"
#include "core/errors.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/workers.h"

namespace cipher {

namespace {

// Keystream bytes below which one thread makes them all; a part of a
// larger one is a whole number of blocks.
constexpr std::size_t kKeystreamPart = std::size_t{256} << 10;

// Counter block i as 8 bytes big-endian.
void put_counter(char* at, std::uint64_t i) {
  for (int b = 7; b >= 0; --b, i >>= 8) at[b] = static_cast<char>(i & 0xff);
}

// out[i] = in[i] ^ keystream[i] for the first n bytes, block by block from
// block `counter` on (in null: the keystream itself).
void xor_keystream(KeyedHmac& mac, std::string_view nonce, const char* in, char* out, std::size_t n,
                   std::uint64_t counter = 0) {
  std::optional<CounterBlocks> blocks;
  if (nonce.size() <= CounterBlocks::kPrefix) blocks.emplace(mac, nonce);
  std::string block(nonce);
  block.resize(nonce.size() + 8);
  for (; n > 0; ++counter) {
    Digest d;
    if (blocks) {
      d = blocks->of(counter);
    } else {
      put_counter(block.data() + nonce.size(), counter);
      d = mac.of({block});
    }
    const std::size_t take = std::min(n, d.size());
    for (std::size_t i = 0; i < take; ++i) out[i] = static_cast<char>((in ? in[i] : 0) ^ static_cast<char>(d[i]));
    if (in) in += take;
    out += take;
    n -= take;
  }
}

// The same over n bytes in parts on up to `threads` threads, each with its
// own keyed state: block i of the keystream depends on i alone.
void xor_keystream_parallel(const Key& key, std::string_view nonce, const char* in, char* out, std::size_t n,
                            unsigned threads) {
  if (threads < 2 || n <= kKeystreamPart) {
    KeyedHmac mac(key);
    return xor_keystream(mac, nonce, in, out, n);
  }
  static_assert(kKeystreamPart % kDigestBytes == 0);
  const std::size_t parts = (n + kKeystreamPart - 1) / kKeystreamPart;
  std::atomic<std::size_t> next{0};
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, parts));
  core::run_parallel(workers, workers, [&](std::size_t) {
    KeyedHmac mac(key);
    for (std::size_t p; (p = next.fetch_add(1)) < parts;) {
      const std::size_t at = p * kKeystreamPart;
      xor_keystream(mac, nonce, in ? in + at : nullptr, out + at, std::min(kKeystreamPart, n - at),
                    at / kDigestBytes);
    }
  });
}

std::string tag_of(KeyedHmac& mac, std::string_view nonce, std::string_view ciphertext) {
  const Digest d = mac.of({nonce, ciphertext});
  return std::string(reinterpret_cast<const char*>(d.data()), kTagBytes);
}

// The ciphertext of the payload (its parts in order, n bytes in all) into
// `out`, and its tag. The parts of kKeystreamPart bytes are copied and
// encrypted where they land on up to `threads` threads, while one of them
// takes the tag's HMAC over the nonce and each part in order as it is
// finished (a part it reaches first it makes itself, so it never waits on
// one that no thread has taken).
std::string encrypt_parts(const Key& key, std::string_view nonce, const std::vector<std::string_view>& payload,
                          char* out, std::size_t n, unsigned threads) {
  std::vector<std::size_t> starts;
  starts.reserve(payload.size());
  std::size_t total = 0;
  for (std::string_view piece : payload) {
    starts.push_back(total);
    total += piece.size();
  }
  assert(total == n);
  const std::size_t parts = (n + kKeystreamPart - 1) / kKeystreamPart;
  enum : unsigned char { kFree, kTaken, kDone };
  const std::unique_ptr<std::atomic<unsigned char>[]> state(new std::atomic<unsigned char>[parts]);
  for (std::size_t p = 0; p < parts; ++p) state[p].store(kFree, std::memory_order_relaxed);
  const auto take = [&](std::size_t p) {
    unsigned char free = kFree;
    return state[p].compare_exchange_strong(free, kTaken, std::memory_order_acq_rel);
  };
  const auto make = [&](KeyedHmac& mac, std::size_t p) {
    const std::size_t at = p * kKeystreamPart, end = std::min(n, at + kKeystreamPart);
    std::size_t i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    for (std::size_t from = at; from < end; ++i) {
      const std::string_view piece = payload[i];
      const std::size_t begin = from - starts[i], take_n = std::min(piece.size() - begin, end - from);
      if (take_n) std::memcpy(out + from, piece.data() + begin, take_n);
      from += take_n;
    }
    xor_keystream(mac, nonce, out + at, out + at, end - at, at / kDigestBytes);
    state[p].store(kDone, std::memory_order_release);
  };
  std::string tag;
  std::atomic<std::size_t> next{0};
  // A payload of one part is the follower's alone.
  const unsigned workers = threads < 2 || parts < 2 ? 1 : static_cast<unsigned>(std::min<std::size_t>(threads, parts + 1));
  core::run_parallel(workers, workers, [&](std::size_t task) {
    KeyedHmac mac(key);
    if (task != 0) {
      for (std::size_t p; (p = next.fetch_add(1)) < parts;)
        if (take(p)) make(mac, p);
      return;
    }
    HmacStream follower(mac);
    follower.update(nonce);
    for (std::size_t p = 0; p < parts; ++p) {
      if (take(p)) make(mac, p);
      // While another thread makes part p, the follower makes a later one
      // rather than spin; with none left to take it yields.
      while (state[p].load(std::memory_order_acquire) != kDone) {
        const std::size_t q = next.fetch_add(1);
        if (q < parts && take(q)) make(mac, q);
        else if (q >= parts) std::this_thread::yield();
      }
      const std::size_t at = p * kKeystreamPart;
      follower.update(std::string_view(out + at, std::min(n, at + kKeystreamPart) - at));
    }
    const Digest d = follower.finish();
    tag.assign(reinterpret_cast<const char*>(d.data()), kTagBytes);
  });
  return tag;
}

}  // namespace

std::string hmac(const Key& key, std::string_view data) {
  const Digest d = KeyedHmac(key).of({data});
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string keystream(const Key& key, std::string_view nonce, std::size_t n) {
  KeyedHmac mac(key);
  std::string out(n, '\0');
  xor_keystream(mac, nonce, nullptr, out.data(), n);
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

std::string_view plain_text(std::string_view data) {
  if (!core::text::is_valid_utf8(data)) throw core::ValueError("plain cache is not valid UTF-8");
  if (core::text::starts_with(data, "\xEF\xBB\xBF")) throw core::ValueError("plain cache starts with a byte order mark");
  return data;
}

unsigned work_threads() { return std::min(8u, core::usable_cpus()); }

ZlibStream make_payload(const std::vector<std::string_view>& json_text, unsigned threads) {
  return deflate_zlib(json_text, threads);
}

std::size_t sealed_size(std::size_t payload_size) { return kHeaderBytes + payload_size; }

void seal(const ZlibStream& payload, const Key& key, char* out, unsigned threads) {
  const std::string nonce = core::random_bytes(kNonceBytes);
  const std::string tag = encrypt_parts(key, nonce, payload.parts(), out + kHeaderBytes, payload.size(), threads);
  std::memcpy(out, kMagic.data(), kMagic.size());
  std::memcpy(out + kMagic.size(), nonce.data(), kNonceBytes);
  std::memcpy(out + kMagic.size() + kNonceBytes, tag.data(), kTagBytes);
}

std::string PendingSeal::sealed() const {
  const ZlibStream payload = make_payload(text_, threads_);
  std::string out(sealed_size(payload.size()), '\0');
  seal(payload, key_, out.data(), threads_);
  return out;
}

bool is_container(std::string_view data) { return data.substr(0, kMagic.size()) == kMagic; }

Buffer open_container(std::string_view data, const std::optional<Key>& key, unsigned threads) {
  if (!is_container(data)) throw core::ValueError(kIntegrityError);
  const std::string_view nonce = data.substr(kMagic.size(), kNonceBytes);
  const std::string_view tag = data.substr(std::min(data.size(), kMagic.size() + kNonceBytes), kTagBytes);
  const std::string_view body = data.substr(std::min(data.size(), kHeaderBytes));
  // No key configured yet: nothing this user can read was written under it.
  if (!key) throw core::ValueError(kIntegrityError);
  // The keystream is laid over a buffer of its own while the tag is checked;
  // nothing of that buffer is read unless the tag matches.
  bool tag_matches = false;
  Buffer payload(body.size());
  core::run_parallel(2, threads > 1 ? 2 : 1, [&](std::size_t part) {
    if (part == 1) return xor_keystream_parallel(*key, nonce, body.data(), payload.data(), body.size(), threads);
    KeyedHmac mac(*key);
    const std::string expected = tag_of(mac, nonce, body);
    tag_matches = tag.size() == kTagBytes && CRYPTO_memcmp(expected.data(), tag.data(), kTagBytes) == 0;
  });
  if (!tag_matches) throw core::ValueError(kIntegrityError);
  // Past a good tag only a writer holding the key can have made these bytes;
  // still, a reader must see a damaged cache as ValueError and nothing else.
  Buffer text;
  bool ascii = false;
  if (!inflate_zlib(payload.view(), text, threads, kDeflateChunk, &ascii)) throw core::ValueError(kIntegrityError);
  // ASCII text (what the writer makes) is UTF-8 without a byte order mark.
  if (ascii) return text;
  try {
    plain_text(text.view());
  } catch (const core::Error&) {
    throw core::ValueError(kIntegrityError);
  }
  return text;
}

}  // namespace cipher
