#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/container.h"
#include "cipher/deflate.h"
#include "cipher/deflate_blocks.h"
#include "cipher/key.h"
#include "core/errors.h"

namespace {

// The whole stream through zlib's own reader: its text, or a failure when
// the stream is damaged, cut short or followed by more bytes.
std::string inflate_all(const std::string& stream) {
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char room[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(room);
    s.avail_out = sizeof room;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(room, sizeof room - s.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);
  inflateEnd(&s);
  return out;
}

std::string json_like(std::mt19937& rng, std::size_t n) {
  static const char* const words[] = {"{\"path\":", "\"caller\"", "\"line\":", "[1,2,3]", "null", "\"\\u00e9\"",
                                      ",", "}", "\"os.py::join#Function\"", "12345"};
  std::string out;
  while (out.size() < n) out += words[rng() % 10];
  out.resize(n);
  return out;
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string stream_of(const std::vector<std::string_view>& pieces, unsigned threads, std::size_t chunk) {
  const cipher::ZlibStream z = cipher::deflate_zlib(pieces, threads, chunk);
  std::string stream(z.size(), '\0');
  z.copy_to(stream.data());
  std::string joined;
  for (std::string_view part : z.parts()) joined += part;
  EXPECT_EQ(joined, stream);
  return stream;
}

// The text cut into pieces at a few places of its own, the way a writer hands it over.
std::vector<std::string_view> cut(std::string_view text, std::mt19937& rng) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t n = std::min<std::size_t>(text.size(), rng() % 3 == 0 ? 0 : 1 + rng() % 9000);
    pieces.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return pieces;
}

void expect_round_trip(const std::string& text, std::size_t chunk, unsigned threads) {
  std::mt19937 rng(static_cast<unsigned>(text.size() + chunk));
  const std::string stream = stream_of(cut(text, rng), threads, chunk);
  ASSERT_GE(stream.size(), 6u);
  EXPECT_EQ(stream.substr(0, 2), std::string("\x78\x9c"));  // level 6's header
  EXPECT_EQ(inflate_all(stream), text) << "size " << text.size() << " chunk " << chunk << " threads " << threads;
}

TEST(DeflateZlib, SmallTextsAreOneStream) {
  for (const std::string& text : {std::string(), std::string("x"), std::string("{\"a\":[1,2]}")})
    expect_round_trip(text, cipher::kDeflateChunk, 4);
}

// Chunks of every kind of ending: compressed blocks whose last byte has any
// number of unused bits, stored blocks of incompressible bytes, one-byte
// chunks, a last chunk shorter than the rest.
TEST(DeflateZlib, ChunkedStreamsJoinIntoOneThatZlibReads) {
  std::mt19937 rng(71);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = 1 + rng() % 40000;
    const std::size_t chunk = 1 + rng() % 5000;
    const std::string text = round % 3 == 0 ? random_bytes(rng, n) : json_like(rng, n);
    expect_round_trip(text, chunk, 1 + round % 4);
  }
  expect_round_trip(std::string(100000, 'a'), 1000, 3);
  expect_round_trip(json_like(rng, 10), 1, 2);
  expect_round_trip(json_like(rng, 3 * 4096), 4096, 4);  // chunks of equal size
}

TEST(DeflateZlib, ThreadsDoNotChangeTheBytes) {
  std::mt19937 rng(7);
  const std::string text = json_like(rng, 300000);
  EXPECT_EQ(stream_of({text}, 1, 20000), stream_of({text}, 4, 20000));
  EXPECT_EQ(stream_of({text}, 4, 20000), stream_of({std::string_view(text).substr(0, 12345),
                                                    std::string_view(text).substr(12345)}, 3, 20000));
}

// The text as inflate_zlib reads it back (threads and chunk as given), or
// "<failed>".
std::string inflated(const std::string& stream, unsigned threads, std::size_t chunk, bool* ascii = nullptr) {
  core::MappedBuffer out;
  if (!cipher::inflate_zlib(stream, out, threads, chunk, ascii)) return "<failed>";
  return std::string(out.view());
}

std::string zlib_one_stream(const std::string& text) {
  uLongf n = compressBound(static_cast<uLong>(text.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
                      static_cast<uLong>(text.size()), 6),
            Z_OK);
  out.resize(n);
  return out;
}

// Chunked streams inflate chunk by chunk; a stream cut at another size, a
// stream with the marks' bytes inside its data (random bytes in stored
// blocks) and zlib's own one stream fall back to the whole and read the same.
TEST(InflateZlib, EveryStreamReadsBackItsText) {
  std::mt19937 rng(171);
  for (int round = 0; round < 24; ++round) {
    const std::size_t chunk = 1 + rng() % 6000;
    const std::size_t n = round % 4 == 0 ? rng() % chunk : chunk * (1 + rng() % 8) + rng() % 3 * (rng() % chunk);
    std::string text = round % 3 == 0 ? random_bytes(rng, n) : json_like(rng, n);
    const std::string chunked = stream_of(cut(text, rng), 3, chunk);
    bool ascii = false;
    EXPECT_EQ(inflated(chunked, 4, chunk, &ascii), text) << "round " << round;
    EXPECT_EQ(ascii, round % 3 != 0 || n == 0);
    EXPECT_EQ(inflated(chunked, 4, chunk + 1), text);
    EXPECT_EQ(inflated(chunked, 1, chunk), text);
    EXPECT_EQ(inflated(zlib_one_stream(text), 4, chunk), text);
  }
}

TEST(InflateZlib, ADamagedStreamFails) {
  std::mt19937 rng(5);
  const std::string text = json_like(rng, 50000);
  const std::string stream = stream_of({text}, 4, 4096);
  ASSERT_EQ(inflated(stream, 4, 4096), text);
  std::string adler = stream;
  adler.back() = static_cast<char>(adler.back() ^ 1);
  for (const std::string& bad : {stream.substr(0, stream.size() - 1), stream + "x", adler, stream.substr(0, 100)})
    EXPECT_EQ(inflated(bad, 4, 4096), "<failed>");
}

// A raw deflate stream of the text made by zlib with these settings (a
// memory level of 1 cuts many small blocks).
std::string raw_deflate(const std::string& text, int level, int strategy, int mem_level) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, mem_level, strategy), Z_OK);
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// The final block as zlib's reader finds it, block by block.
cipher::FinalBlock zlib_final_block(const std::string& deflated) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  s.avail_in = static_cast<uInt>(deflated.size());
  cipher::FinalBlock found;
  std::string room(1 << 16, '\0');
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(room.data());
    s.avail_out = static_cast<uInt>(room.size());
    const int rc = inflate(&s, Z_BLOCK);
    if (rc == Z_STREAM_END) break;
    EXPECT_EQ(rc, Z_OK);
    if (rc != Z_OK) break;
    if ((s.data_type & 128) == 0) continue;
    const int unused = s.data_type & 7;
    if (s.data_type & 64) {
      found.unused_bits = unused;
      continue;
    }
    const auto used = static_cast<std::size_t>(s.next_in - reinterpret_cast<const Bytef*>(deflated.data()));
    found.header_byte = unused ? used - 1 : used;
    found.header_bit = unused ? 8 - unused : 0;
  }
  inflateEnd(&s);
  return found;
}

// Bytes of a long-tailed spread: rare ones get codes of up to 15 bits.
std::string skewed_bytes(std::mt19937& rng, std::size_t n) {
  std::string out(n, '\0');
  for (char& c : out) {
    unsigned v = 0;
    while (v < 255 && rng() % 6 != 0) ++v;
    c = static_cast<char>(v);
  }
  return out;
}

// Stored, fixed and dynamic blocks, one block or many, any bit position,
// codes short and long.
TEST(FinalBlock, IsWhereZlibsReaderFindsIt) {
  std::mt19937 rng(3);
  const std::string texts[] = {std::string(),        "x",
                               json_like(rng, 300),  json_like(rng, 200000),
                               random_bytes(rng, 70000), std::string(90000, 'a') + json_like(rng, 5000),
                               skewed_bytes(rng, 150000)};
  const int settings[][3] = {{0, Z_DEFAULT_STRATEGY, 8}, {1, Z_DEFAULT_STRATEGY, 8}, {6, Z_DEFAULT_STRATEGY, 1},
                             {9, Z_DEFAULT_STRATEGY, 9}, {6, Z_FIXED, 1},            {6, Z_HUFFMAN_ONLY, 2},
                             {6, Z_RLE, 1}};
  for (const std::string& text : texts) {
    for (const auto& setting : settings) {
      const std::string deflated = raw_deflate(text, setting[0], setting[1], setting[2]);
      const std::optional<cipher::FinalBlock> found = cipher::find_final_block(deflated);
      const cipher::FinalBlock expected = zlib_final_block(deflated);
      ASSERT_TRUE(found) << text.size() << " level " << setting[0] << " strategy " << setting[1];
      EXPECT_EQ(found->header_byte, expected.header_byte);
      EXPECT_EQ(found->header_bit, expected.header_bit);
      EXPECT_EQ(found->unused_bits, expected.unused_bits);
    }
  }
}

TEST(FinalBlock, NothingForAStreamCutShortOrFollowedByMore) {
  std::mt19937 rng(4);
  const std::string deflated = raw_deflate(json_like(rng, 50000), 6, Z_DEFAULT_STRATEGY, 1);
  ASSERT_TRUE(cipher::find_final_block(deflated));
  for (const std::string& bad : {std::string(), deflated.substr(0, deflated.size() - 1), deflated.substr(0, 100),
                                 deflated + '\0', std::string("\x07", 1)})
    EXPECT_FALSE(cipher::find_final_block(bad)) << bad.size();
}

}  // namespace

namespace {

TEST(PendingSeal, OpensBackToItsTextUnderItsKeyOnly) {
  std::mt19937 rng(7);
  const std::string text = json_like(rng, (std::size_t{5} << 20) + 123);  // several chunks
  // The text in pieces of uneven sizes, one of them empty, kept by their owner alone.
  auto held = std::make_shared<const std::string>(text);
  const std::string_view all(*held);
  const std::vector<std::string_view> pieces = {all.substr(0, 3), all.substr(3, 0), all.substr(3, (2 << 20) + 5),
                                                all.substr((2 << 20) + 8)};
  const cipher::PendingSeal pending(pieces, held, cipher::Key(std::string(cipher::kKeyBytes, 'k')), 4);
  held.reset();
  const std::string sealed = pending.sealed();
  ASSERT_TRUE(cipher::is_container(sealed));
  EXPECT_EQ(cipher::open_container(sealed, cipher::Key(std::string(cipher::kKeyBytes, 'k')), 4).view(), text);
  EXPECT_NE(pending.sealed().substr(0, cipher::kHeaderBytes), sealed.substr(0, cipher::kHeaderBytes));  // a fresh nonce
  EXPECT_THROW(cipher::open_container(sealed, cipher::Key(std::string(cipher::kKeyBytes, 'x')), 4), core::ValueError);
}

}  // namespace

namespace {

// The container of a payload in many parts as its definition builds it: the
// ciphertext is the payload XOR the nonce's keystream, the tag the HMAC of
// nonce and ciphertext, with any number of threads (the payload's parts and
// the keystream's parts ending at different places).
TEST(Seal, IsTheDefinitionsContainerOnAnyThreads) {
  std::mt19937 rng(91);
  const std::string text = random_bytes(rng, (std::size_t{3} << 20) + 777);  // stored blocks: about as long
  const cipher::ZlibStream payload = cipher::deflate_zlib({text}, 4, 100000);
  ASSERT_GT(payload.parts().size(), 20u);
  std::string plain(payload.size(), '\0');
  payload.copy_to(plain.data());
  ASSERT_EQ(inflated(plain, 4, 100000), text);
  const cipher::Key key(std::string(cipher::kKeyBytes, 'k'));
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    std::string sealed(cipher::sealed_size(payload.size()), '\0');
    cipher::seal(payload, key, sealed.data(), threads);
    ASSERT_EQ(sealed.substr(0, 4), "ORS1");
    const std::string nonce = sealed.substr(4, cipher::kNonceBytes);
    const std::string ciphertext = sealed.substr(cipher::kHeaderBytes);
    EXPECT_EQ(cipher::xor_bytes(ciphertext, cipher::keystream(key, nonce, ciphertext.size())), plain)
        << threads << " threads";
    EXPECT_EQ(sealed.substr(4 + cipher::kNonceBytes, cipher::kTagBytes),
              cipher::hmac(key, nonce + ciphertext).substr(0, cipher::kTagBytes))
        << threads << " threads";
  }
}

}  // namespace
