#include "core/unicode.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "core/text.h"

namespace core::text {

namespace {

struct LowerRow {
  char32_t cp;
  const char* lower;
};
struct Range {
  char32_t lo, hi;
};

#include "core/unicode_tables.inc"

template <std::size_t N>
bool in_ranges(const Range (&rows)[N], char32_t cp) {
  const Range* end = rows + N;
  const Range* it = std::upper_bound(rows, end, cp, [](char32_t c, const Range& r) { return c < r.lo; });
  return it != rows && cp <= std::prev(it)->hi;
}

bool ignorable(char32_t cp) { return in_ranges(kCaseIgnorable, cp); }
bool cased(char32_t cp) { return in_ranges(kCasedNotIgnorable, cp); }

constexpr char32_t kCapitalSigma = 0x3A3;
// Stands for one byte that begins no well-formed sequence: copied unchanged,
// neither cased nor case-ignorable.
constexpr char32_t kRawByte = 0xFFFFFFFF;

// The code point at s[i], advancing i; a malformed sequence gives kRawByte
// and advances one byte. Encoded surrogates (the host's "surrogatepass")
// decode as themselves.
char32_t decode_lenient(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return ++i, b0;
  const int n = b0 >= 0xC2 && b0 <= 0xDF ? 1 : b0 >= 0xE0 && b0 <= 0xEF ? 2 : b0 >= 0xF0 && b0 <= 0xF4 ? 3 : 0;
  if (n == 0 || i + static_cast<std::size_t>(n) >= s.size()) return ++i, kRawByte;
  char32_t cp = b0 & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return ++i, kRawByte;
    cp = (cp << 6) | (b & 0x3F);
  }
  const char32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF) return ++i, kRawByte;
  i += static_cast<std::size_t>(n) + 1;
  return cp;
}

// Capital sigma at code point index i of cps: final unless a cased letter
// follows, and only when one precedes (case-ignorable ones skipped both ways).
bool final_sigma(const std::u32string& cps, std::size_t i) {
  std::size_t j = i;
  while (j > 0 && ignorable(cps[j - 1])) --j;
  if (j == 0 || !cased(cps[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < cps.size() && ignorable(cps[k])) ++k;
  return k == cps.size() || !cased(cps[k]);
}

}  // namespace

bool is_printable(char32_t cp) { return !in_ranges(kUnprintable, cp); }

std::string lower_full(std::string_view s) {
  std::u32string cps;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    cps.push_back(decode_lenient(s, i));
  }
  std::string out;
  out.reserve(s.size());
  const LowerRow* end = std::end(kLower);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == kRawByte) {
      out.push_back(s[starts[i]]);
      continue;
    }
    if (cp < 0x80) {
      out.push_back(cp >= 'A' && cp <= 'Z' ? static_cast<char>(cp + 32) : static_cast<char>(cp));
      continue;
    }
    if (cp == kCapitalSigma) {
      append_cp(out, final_sigma(cps, i) ? 0x3C2 : 0x3C3);
      continue;
    }
    const LowerRow* it = std::lower_bound(std::begin(kLower), end, cp,
                                          [](const LowerRow& r, char32_t c) { return r.cp < c; });
    if (it != end && it->cp == cp) {
      out += it->lower;
    } else {
      append_cp(out, cp);
    }
  }
  return out;
}

}  // namespace core::text
