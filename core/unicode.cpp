#include "core/unicode.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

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
  for (std::size_t i = 0; i < s.size();) cps.push_back(next_cp(s, i));
  std::string out;
  out.reserve(s.size());
  const LowerRow* end = std::end(kLower);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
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
