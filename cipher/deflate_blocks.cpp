/*
 * Walks the blocks of a raw deflate stream to find where the final one starts and how many bits
 * pad its last byte, without producing any text. The scanner reads each block header through a bit
 * cursor, then moves over the body: stored bytes are skipped, while compressed symbols are decoded
 * through lookup tables just far enough to know their widths. Block bodies must be walked in
 * order, since each header starts at the bit where the block before ends. Anything malformed or
 * cut short gives nullopt, upon which make_continued inflates the chunk instead.
 */
#include "cipher/deflate_blocks.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cipher {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLengthSymbols = 29;    // 257 ... 285
constexpr unsigned kDistanceSymbols = 30;  // 0 ... 29
// Indexed by symbol - 257: symbol 265 is index 8 and has 1 extra bit. The scanner skips these bits
// and never works out a copy's length.
constexpr std::uint8_t kLengthExtra[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[kDistanceSymbols] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code lengths' own code lengths.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The stream's bits, least significant first; bits past its end read as 0
// (overrun() tells).
class Bits {
 public:
  explicit Bits(std::string_view s) : p_(reinterpret_cast<const unsigned char*>(s.data())), n_(s.size()) {}

  std::size_t position() const { return pos_; }
  bool overrun() const { return pos_ > 8 * n_; }
  // The next k bits (k <= 32), not consumed.
  std::uint32_t peek(unsigned k) const { return static_cast<std::uint32_t>(window() & ((std::uint64_t{1} << k) - 1)); }
  // May move past the end without a check; callers find out through overrun().
  void skip(std::size_t k) { pos_ += k; }
  std::uint32_t take(unsigned k) {
    const std::uint32_t v = peek(k);
    pos_ += k;
    return v;
  }
  void align() { pos_ = (pos_ + 7) & ~std::size_t{7}; }

 private:
  // At least 57 bits from the position on.
  std::uint64_t window() const {
    const std::size_t byte = pos_ >> 3;
    std::uint64_t w = 0;
    // The eight-byte load is used only while eight bytes remain. Near the end the bytes are
    // gathered singly, and past it none are, which leaves w at 0.
    if (byte + 8 <= n_) {
      std::memcpy(&w, p_ + byte, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    } else {
      for (std::size_t i = 0; byte + i < n_; ++i) w |= std::uint64_t{p_[byte + i]} << (8 * i);
    }
    return w >> (pos_ & 7);
  }

  const unsigned char* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// A canonical Huffman code as tables over the stream's next bits: a first
// table over kFirstBits bits (or the longest code, when shorter), and for
// each start of longer codes a second table over the bits after it. An entry
// is a symbol and its code's whole length; a link to a second table carries
// kLink and that table's bits; 0 where no code starts (an incomplete code).
class Code {
 public:
  // False for an over-subscribed code.
  bool build(const std::uint8_t* lengths, std::size_t n) {
    unsigned count[kMaxCodeBits + 1] = {};
    unsigned longest = 0;
    for (std::size_t s = 0; s < n; ++s) {
      ++count[lengths[s]];
      longest = std::max<unsigned>(longest, lengths[s]);
    }
    // Unused symbols have length 0; counting them would shift the first code of every length
    // below.
    count[0] = 0;
    // Codes still free at each length. Lengths 1, 2, 2 leave 1 and then 0, a complete code; three
    // codes of length 1 give 2 - 3 = -1 and are refused. A remainder above 0 is accepted.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = 2 * left - static_cast<int>(count[len]);
      if (left < 0) return false;
    }
    first_bits_ = std::min(longest, kFirstBits);
    const std::size_t first_size = std::size_t{1} << first_bits_;
    table_.assign(first_size, 0);
    unsigned next[kMaxCodeBits + 1] = {};
    // The first code of each length: for lengths 1, 2, 2, next[1] is 0 and next[2] is (0 + 1) << 1
    // = 2, so the codes are 0, 10 and 11.
    for (unsigned len = 1, code = 0; len <= kMaxCodeBits; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    // Each code as it appears in the stream: least significant bit first.
    reversed_.resize(n);
    std::uint8_t second_bits[std::size_t{1} << kFirstBits] = {};
    for (std::size_t s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned code = next[len]++;
      unsigned reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((code >> i) & 1u) << (len - 1 - i);
      reversed_[s] = reversed;
      if (len > first_bits_) {
        // Codes sharing their first bits share one second table, sized for the longest: with 10
        // first bits, codes of 12 and 15 bits need 5 more, so 32 entries.
        std::uint8_t& bits = second_bits[reversed & (first_size - 1)];
        bits = static_cast<std::uint8_t>(std::max(len - first_bits_, unsigned{bits}));
      }
    }
    for (std::size_t start = 0; start < first_size; ++start) {
      if (second_bits[start] == 0) continue;
      // The table's offset is taken before the resize, so it points at the entries about to be
      // added.
      table_[start] = static_cast<std::uint32_t>(table_.size() << 8) | kLink | second_bits[start];
      table_.resize(table_.size() + (std::size_t{1} << second_bits[start]), 0);
    }
    for (std::size_t s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      // A length is at most 15 and fits the low four bits, so a symbol's entry never has kLink
      // set.
      const auto entry = static_cast<std::uint32_t>(s << 8 | len);
      const unsigned reversed = reversed_[s];
      if (len <= first_bits_) {
        // Whatever bits follow a short code, the lookup must find it, so it fills each slot that
        // ends in its bits: a 3-bit code fills 128 of 1024.
        for (std::size_t i = reversed; i < first_size; i += std::size_t{1} << len) table_[i] = entry;
        continue;
      }
      const std::uint32_t link = table_[reversed & (first_size - 1)];
      const std::size_t base = link >> 8, size = std::size_t{1} << (link & 15);
      for (std::size_t i = reversed >> first_bits_; i < size; i += std::size_t{1} << (len - first_bits_))
        table_[base + i] = entry;
    }
    return true;
  }

  // The symbol at the stream's position, consumed; -1 where no code starts.
  int decode(Bits& bits) const {
    // A code with no symbols has a one-entry table holding 0, and peek(0) is 0, so it yields -1.
    std::uint32_t e = table_[bits.peek(first_bits_)];
    if (e & kLink) e = table_[(e >> 8) + (bits.peek(first_bits_ + (e & 15)) >> first_bits_)];
    if ((e & 15) == 0) return -1;
    bits.skip(e & 15);
    return static_cast<int>(e >> 8);
  }

 private:
  static constexpr unsigned kFirstBits = 10;
  static constexpr std::uint32_t kLink = 0x10;
  unsigned first_bits_ = 0;
  std::vector<std::uint32_t> table_ = std::vector<std::uint32_t>(1, 0);
  std::vector<unsigned> reversed_;
};

class Scanner {
 public:
  explicit Scanner(std::string_view deflated) : bits_(deflated), size_(deflated.size()) {}

  std::optional<FinalBlock> run() {
    for (;;) {
      // Saved before the header is consumed, because this is the bit the caller will clear.
      const std::size_t header = bits_.position();
      const bool final = bits_.take(1) != 0;
      bool ok = false;
      switch (bits_.take(2)) {
        case 0: ok = stored(); break;
        case 1: ok = fixed(); break;
        case 2: ok = dynamic(); break;
        default: break;
      }
      // Bits past the end read as 0 and may look like a valid block, so success alone is not
      // enough.
      if (!ok || bits_.overrun()) return std::nullopt;
      if (!final) continue;
      const std::size_t end = bits_.position();
      // The block must end within the last byte. With 10 bytes and an end at bit 77, 3 bits are
      // unused; a header at bit 42 is byte 5, bit 2.
      if ((end + 7) / 8 != size_) return std::nullopt;
      return FinalBlock{header / 8, static_cast<int>(header % 8), static_cast<int>(8 * size_ - end)};
    }
  }

 private:
  bool stored() {
    bits_.align();
    const std::uint32_t len = bits_.take(16), nlen = bits_.take(16);
    if (len != (~nlen & 0xffffu)) return false;
    bits_.skip(8 * std::size_t{len});
    return true;
  }

  bool fixed() {
    // The fixed tables are the same for every block, so they are built on first use and kept apart
    // from the dynamic ones, which each dynamic block overwrites.
    if (!fixed_built_) {
      std::uint8_t lengths[288];
      std::fill(lengths, lengths + 144, 8);
      std::fill(lengths + 144, lengths + 256, 9);
      std::fill(lengths + 256, lengths + 280, 7);
      std::fill(lengths + 280, lengths + 288, 8);
      std::uint8_t distances[32];
      std::fill(distances, distances + 32, 5);
      fixed_built_ = fixed_literals_.build(lengths, 288) && fixed_distances_.build(distances, 32);
      if (!fixed_built_) return false;
    }
    return symbols(fixed_literals_, fixed_distances_);
  }

  bool dynamic() {
    const unsigned literals = bits_.take(5) + 257, distances = bits_.take(5) + 1, code_lengths = bits_.take(4) + 4;
    if (literals > 286 || distances > kDistanceSymbols) return false;
    std::uint8_t cl[19] = {};
    for (unsigned i = 0; i < code_lengths; ++i) cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits_.take(3));
    if (!lengths_.build(cl, 19)) return false;
    std::uint8_t lengths[286 + kDistanceSymbols];
    const unsigned total = literals + distances;
    // Literal and distance lengths form one sequence, so a repeat may run from the first set into
    // the second.
    for (unsigned i = 0; i < total;) {
      if (bits_.overrun()) return false;
      const int sym = lengths_.decode(bits_);
      if (sym < 0) return false;
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t repeated = 0;
      unsigned times;
      if (sym == 16) {
        if (i == 0) return false;
        repeated = lengths[i - 1];
        times = 3 + bits_.take(2);
      } else if (sym == 17) {
        times = 3 + bits_.take(3);
      } else {
        times = 11 + bits_.take(7);
      }
      // Checked before the fill, which would otherwise write past the lengths this block declares.
      if (i + times > total) return false;
      std::fill(lengths + i, lengths + i + times, repeated);
      i += times;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    if (!literals_.build(lengths, literals) || !distances_.build(lengths + literals, distances)) return false;
    return symbols(literals_, distances_);
  }

  // The symbols up to the end of the block.
  bool symbols(const Code& literals, const Code& distances) {
    for (;;) {
      // Needed for the loop to end: past the end, zero bits could decode as a literal forever.
      if (bits_.overrun()) return false;
      const int sym = literals.decode(bits_);
      if (sym < 256) {
        if (sym < 0) return false;
        continue;
      }
      if (sym == 256) return true;
      const auto length = static_cast<unsigned>(sym - 257);
      // The fixed code also has symbols 286 and 287, and distances 30 and 31, which have no entry
      // in the extra-bit tables.
      if (length >= kLengthSymbols) return false;
      bits_.skip(kLengthExtra[length]);
      const int d = distances.decode(bits_);
      if (d < 0 || d >= static_cast<int>(kDistanceSymbols)) return false;
      bits_.skip(kDistanceExtra[d]);
    }
  }

  Bits bits_;
  std::size_t size_;
  Code lengths_, literals_, distances_, fixed_literals_, fixed_distances_;
  bool fixed_built_ = false;
};

}  // namespace

std::optional<FinalBlock> find_final_block(std::string_view deflated) { return Scanner(deflated).run(); }

}  // namespace cipher
