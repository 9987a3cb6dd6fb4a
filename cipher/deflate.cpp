#include "cipher/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "cipher/deflate_blocks.h"
#include "core/errors.h"
#include "core/workers.h"

namespace cipher {

namespace {

// zlib's header for a 32 KiB window and the default level (what level 6 writes).
constexpr char kZlibHeader[] = {'\x78', '\x9c'};
// An empty stored block's length and its complement, after its header bits.
constexpr char kEmptyStored[] = {'\x00', '\x00', '\xff', '\xff'};

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

Compressor new_compressor() {
  Compressor c(libdeflate_alloc_compressor(kCompressLevel), libdeflate_free_compressor);
  if (!c) throw std::bad_alloc();
  return c;
}

[[noreturn]] void failed() { throw core::RuntimeError("compression failed"); }

// A worker's compressor and inflater, the room where it gathers a chunk that
// spans pieces and the room its inflater writes to: all reused from chunk to
// chunk, so only what a stream reaches is ever touched.
class ChunkDeflater {
 public:
  explicit ChunkDeflater(std::size_t chunk) : c_(new_compressor()), gathered_(chunk), inflated_(kInflated) {
    if (inflateInit2(&z_, -15) != Z_OK) throw std::bad_alloc();
  }
  ~ChunkDeflater() { inflateEnd(&z_); }
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  // Appends the raw deflate stream of `text` to `out`, complete (its last
  // block final); its offset in `out`.
  std::size_t deflate(std::string_view text, core::MappedBuffer& out) {
    const std::size_t at = out.size();
    out.resize(at + libdeflate_deflate_compress_bound(c_.get(), text.size()));
    const std::size_t n = libdeflate_deflate_compress(c_.get(), text.data(), text.size(), out.data() + at, out.size() - at);
    if (n == 0) failed();
    out.resize(at + n);
    return at;
  }

  // The bytes [from, to) of the pieces' concatenation (starts: each piece's
  // offset in it), copied together only when they span pieces.
  std::string_view slice(const std::vector<std::string_view>& pieces, const std::vector<std::size_t>& starts,
                         std::size_t from, std::size_t to) {
    std::size_t p = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin()) - 1;
    if (to <= starts[p] + pieces[p].size()) return pieces[p].substr(from - starts[p], to - from);
    gathered_.resize(0);
    for (std::size_t at = from; at < to; ++p) {
      const std::string_view piece = pieces[p];
      const std::size_t begin = at - starts[p], take = std::min(piece.size() - begin, to - at);
      gathered_.append(piece.substr(begin, take));
      at += take;
    }
    return gathered_.view();
  }

  // The final block of a raw deflate stream, found by inflating it block by
  // block with zlib (which says where each block ends); the inflated bytes
  // are checked against `text` on the way.
  FinalBlock inflate_to_tail(std::string_view deflated, std::string_view text) {
    if (inflateReset(&z_) != Z_OK) failed();
    const auto* begin = reinterpret_cast<const Bytef*>(deflated.data());
    z_.next_in = const_cast<Bytef*>(begin);
    z_.avail_in = static_cast<uInt>(deflated.size());
    std::size_t produced = 0;
    FinalBlock tail;
    bool ended = false;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(inflated_.data());
      z_.avail_out = static_cast<uInt>(kInflated);
      const int rc = inflate(&z_, Z_BLOCK);
      const std::size_t got = kInflated - z_.avail_out;
      if (got > text.size() - produced || std::memcmp(inflated_.data(), text.data() + produced, got) != 0) failed();
      produced += got;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK) failed();
      if ((z_.data_type & 128) == 0) continue;  // the room is full inside a block
      const int unused = z_.data_type & 7;
      if (z_.data_type & 64) {  // after the final block, before the end is noticed
        tail.unused_bits = unused;
        ended = true;
        continue;
      }
      // A block boundary: the next header starts at the first unused bit.
      const auto used = static_cast<std::size_t>(z_.next_in - begin);
      tail.header_byte = unused ? used - 1 : used;
      tail.header_bit = unused ? 8 - unused : 0;
    }
    if (!ended || produced != text.size() || z_.avail_in != 0) failed();
    return tail;
  }

 private:
  static constexpr std::size_t kInflated = std::size_t{256} << 10;
  Compressor c_;
  core::MappedBuffer gathered_, inflated_;
  z_stream z_{};
};

// A chunk's stream (the bytes of `out` from `at`) made to go on: its final
// bit cleared, its padding bits zero, then an empty stored block, which ends
// on a byte boundary. Its final block is found from the block structure;
// should that fail, by inflating the chunk.
void make_continued(ChunkDeflater& deflater, core::MappedBuffer& out, std::size_t at, std::string_view text) {
  const std::string_view stream = out.view().substr(at);
  const std::optional<FinalBlock> found = find_final_block(stream);
  const FinalBlock tail = found ? *found : deflater.inflate_to_tail(stream, text);
  auto* bytes = reinterpret_cast<unsigned char*>(out.data() + at);
  unsigned char& header = bytes[tail.header_byte];
  if (((header >> tail.header_bit) & 1) == 0) failed();
  header = static_cast<unsigned char>(header & ~(1u << tail.header_bit));
  unsigned char& last = reinterpret_cast<unsigned char*>(out.data())[out.size() - 1];
  last = static_cast<unsigned char>(last & (0xffu >> tail.unused_bits));
  // The stored block's three header bits (all zero) fit in the padding or
  // take one more byte; its length fields start on the next byte.
  if (tail.unused_bits < 3) out.append(std::string_view("\0", 1));
  out.append(std::string_view(kEmptyStored, sizeof kEmptyStored));
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

using Inflater = std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>;

Inflater new_inflater() {
  Inflater d(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!d) throw std::bad_alloc();
  return d;
}

bool all_ascii(const char* p, std::size_t n) {
  std::uint64_t any = 0, w;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return (any & 0x8080808080808080ull) == 0;
}

// The whole stream on one thread. The output is guessed (JSON text inflates
// about sevenfold) and doubled until the stream fits; pages past the end are
// never touched.
bool inflate_whole(std::string_view in, core::MappedBuffer& out) {
  Inflater inflater = new_inflater();
  for (std::size_t room = in.size() * 8 + 64;; room *= 2) {
    out.resize(room);
    std::size_t used_in = 0, used_out = 0;
    const libdeflate_result rc = libdeflate_zlib_decompress_ex(inflater.get(), in.data(), in.size(), out.data(), room,
                                                               &used_in, &used_out);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) continue;
    if (rc != LIBDEFLATE_SUCCESS) return false;
    out.resize(used_out);
    return used_in == in.size();
  }
}

// Where the chunks of a deflate_zlib stream start in its deflate data (the
// first at 0): after each empty stored block that ends one. A run of the
// same bytes elsewhere only makes a cut that fails to inflate.
std::vector<std::size_t> chunk_starts(std::string_view deflated) {
  std::vector<std::size_t> starts{0};
  const char* const begin = deflated.data();
  const char* const end = begin + deflated.size();
  for (const char* at = begin; at < end;) {
    const void* found = ::memmem(at, static_cast<std::size_t>(end - at), kEmptyStored, sizeof kEmptyStored);
    if (!found) break;
    at = static_cast<const char*>(found) + sizeof kEmptyStored;
    starts.push_back(static_cast<std::size_t>(at - begin));
  }
  if (starts.back() == deflated.size()) starts.pop_back();  // nothing after the last mark: not a chunk's end
  return starts;
}

// The chunks at `starts`, each into its own `chunk` bytes of `out` (the last
// into what is left of them), each chunk but the last made a complete
// stream by a final empty stored block after its own; false unless every
// chunk inflates alone, reads exactly its bytes and fills its room (the last:
// at most its room), and the text's Adler-32 is the stream's.
bool inflate_chunks(std::string_view deflated, const std::vector<std::size_t>& starts, std::uint32_t adler,
                    core::MappedBuffer& out, unsigned threads, std::size_t chunk, bool* ascii) {
  static constexpr char kFinalEmptyStored[] = {'\x01', '\x00', '\x00', '\xff', '\xff'};
  const std::size_t n = starts.size();
  out.resize(n * chunk);
  struct Result {
    bool ok = false, ascii = false;
    std::size_t size = 0;
    std::uint32_t adler = 1;
  };
  std::vector<Result> results(n);
  std::atomic<std::size_t> next{0};
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), n));
  char* const base = out.data();
  core::run_parallel(workers, workers, [&](std::size_t) {
    Inflater inflater = new_inflater();
    std::string piece;
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      const bool last = i + 1 == n;
      std::string_view in = deflated.substr(starts[i], (last ? deflated.size() : starts[i + 1]) - starts[i]);
      if (!last) {
        piece.assign(in);
        piece.append(kFinalEmptyStored, sizeof kFinalEmptyStored);
        in = piece;
      }
      char* at = base + i * chunk;
      std::size_t used_in = 0, used_out = 0;
      const libdeflate_result rc =
          libdeflate_deflate_decompress_ex(inflater.get(), in.data(), in.size(), at, chunk, &used_in, &used_out);
      Result& r = results[i];
      r.ok = rc == LIBDEFLATE_SUCCESS && used_in == in.size() && (last || used_out == chunk);
      if (!r.ok) continue;
      r.size = used_out;
      r.adler = libdeflate_adler32(1, at, used_out);
      r.ascii = !ascii || all_ascii(at, used_out);
    }
  });
  std::uint32_t whole = 1;
  bool text_ascii = true;
  for (const Result& r : results) {
    if (!r.ok) return false;
    whole = static_cast<std::uint32_t>(adler32_combine(whole, r.adler, static_cast<z_off_t>(r.size)));
    text_ascii = text_ascii && r.ascii;
  }
  if (whole != adler) return false;
  out.resize((n - 1) * chunk + results.back().size);
  if (ascii) *ascii = text_ascii;
  return true;
}

}  // namespace

std::size_t ZlibStream::size() const {
  std::size_t n = head_.size() + tail_.size();
  for (const Part& p : parts_) n += p.size;
  return n;
}

std::vector<std::string_view> ZlibStream::parts() const {
  std::vector<std::string_view> out;
  out.reserve(parts_.size() + 2);
  if (!head_.empty()) out.push_back(head_);
  for (const Part& p : parts_) out.push_back(buffers_[p.buffer].view().substr(p.offset, p.size));
  if (!tail_.empty()) out.push_back(tail_);
  return out;
}

void ZlibStream::copy_to(char* out) const {
  for (std::string_view part : parts()) {
    if (part.empty()) continue;
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
}

ZlibStream deflate_zlib(const std::vector<std::string_view>& text, unsigned threads, std::size_t chunk) {
  chunk = std::max<std::size_t>(chunk, 1);
  std::vector<std::size_t> starts;
  std::size_t total = 0;
  for (std::string_view piece : text) {
    starts.push_back(total);
    total += piece.size();
  }
  ZlibStream z;
  if (total <= chunk) {
    Compressor c = new_compressor();
    std::string joined;
    if (text.size() > 1)
      for (std::string_view piece : text) joined += piece;
    const std::string_view whole = text.size() == 1 ? text.front() : std::string_view(joined);
    core::MappedBuffer& out = z.buffers_.emplace_back(libdeflate_zlib_compress_bound(c.get(), whole.size()));
    const std::size_t n = libdeflate_zlib_compress(c.get(), whole.data(), whole.size(), out.data(), out.size());
    if (n == 0) failed();
    out.resize(n);
    z.parts_.push_back({0, 0, n});
    return z;
  }
  const std::size_t n = (total + chunk - 1) / chunk;
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), n));
  z.buffers_.resize(workers);
  z.parts_.resize(n);
  // Each chunk's Adler-32 is taken where it was compressed, while its text
  // is in the cache, and the stream's is combined from them in order.
  std::vector<std::uint32_t> adlers(n);
  std::atomic<std::size_t> next{0};
  core::run_parallel(workers, workers, [&](std::size_t w) {
    ChunkDeflater deflater(chunk);  // one per worker: making one costs more than a small chunk
    core::MappedBuffer& out = z.buffers_[w];
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      const std::string_view piece = deflater.slice(text, starts, i * chunk, std::min(total, (i + 1) * chunk));
      const std::size_t at = deflater.deflate(piece, out);
      if (i + 1 < n) make_continued(deflater, out, at, piece);
      z.parts_[i] = {w, at, out.size() - at};
      adlers[i] = libdeflate_adler32(1, piece.data(), piece.size());
    }
  });
  z.head_.assign(kZlibHeader, sizeof kZlibHeader);
  std::uint32_t adler = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t size = std::min(total, (i + 1) * chunk) - i * chunk;
    adler = static_cast<std::uint32_t>(adler32_combine(adler, adlers[i], static_cast<z_off_t>(size)));
  }
  put_be32(z.tail_, adler);
  return z;
}

bool inflate_zlib(std::string_view stream, core::MappedBuffer& out, unsigned threads, std::size_t chunk, bool* ascii) {
  constexpr std::size_t kTrailer = 4;
  if (threads > 1 && chunk > 0 && stream.size() > sizeof kZlibHeader + kTrailer &&
      stream.substr(0, sizeof kZlibHeader) == std::string_view(kZlibHeader, sizeof kZlibHeader)) {
    const std::string_view deflated = stream.substr(sizeof kZlibHeader, stream.size() - sizeof kZlibHeader - kTrailer);
    const std::vector<std::size_t> starts = chunk_starts(deflated);
    std::uint32_t adler = 0;
    for (const char c : stream.substr(stream.size() - kTrailer)) adler = adler << 8 | static_cast<unsigned char>(c);
    if (starts.size() > 1 && inflate_chunks(deflated, starts, adler, out, threads, chunk, ascii)) return true;
  }
  if (!inflate_whole(stream, out)) return false;
  if (ascii) *ascii = all_ascii(out.data(), out.size());
  return true;
}

}  // namespace cipher
