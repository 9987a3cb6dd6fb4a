/*
 * Decodes, validates, measures, trims, splits and caps UTF-8 text. The strict check is wellformed,
 * which both decoders and the validator share; next_cp and the offset functions look only at lead
 * and continuation bits, so they rely on text that has already been through it. Functions that
 * return views point into the caller's text, which has to outlive them, while those that return
 * strings copy. Offsets are in bytes, but the limits given to the slicing and capping functions
 * count code points.
 */
#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace core::text {

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";

inline bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the well-formed sequence at s[i], or 0 with `bad` set to the
// length of the maximal invalid subpart to replace.
std::size_t wellformed(std::string_view s, std::size_t i, std::size_t& bad) {
  // Past the end this gives -1, which fails the range check below, so a truncated sequence is
  // handled like one with a wrong byte.
  const auto b = [&](std::size_t k) -> int {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
  };
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  int need;
  // Bounds for the second byte only; later bytes take the full 0x80 to 0xBF. The narrower bounds
  // after E0 and F0 reject overlong forms, after ED surrogates, and after F4 values above
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(c, 0xC2, 0xDF)) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2; lo = 0xA0;
  } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
    need = 2;
  } else if (c == 0xED) {
    need = 2; hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3; lo = 0x90;
  } else if (in(c, 0xF1, 0xF3)) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3; hi = 0x8F;
  } else {
    // Stray continuation bytes and the leads C0, C1 and F5 to FF can't begin a sequence, so each
    // is rejected alone.
    bad = 1;
    return 0;
  }
  for (int k = 1; k <= need; ++k) {
    const int x = b(k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < 0 || x < l || x > h) {
      // The k bytes before the failing one go together, and the failing one is examined again as a
      // possible start. E2 82 41 gives bad = 2, so decode_utf8 writes one U+FFFD and then keeps
      // the A. ED A0 80 fails at its second byte and ends as three replacements.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}
}  // namespace

std::string decode_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII runs.
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= s.size()) break;
    std::size_t bad = 0;
    const std::size_t n = wellformed(s, i, bad);
    if (n) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

std::string fsdecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t n = wellformed(s, i, bad);
    if (n) {
      out.append(s.data() + i, n);
      i += n;
      continue;
    }
    // Bytes in an invalid part are 0x80 or above, so the results stay within U+DC80 to U+DCFF, the
    // range fsencode turns back. Byte FF becomes U+DCFF, written ED B3 BF.
    for (const std::size_t end = i + bad; i < end; ++i)
      append_cp(out, 0xDC00 + static_cast<unsigned char>(s[i]));
  }
  return out;
}

std::string fsencode(std::string_view s) {
  // The three-byte form of a surrogate starts with ED, so text without that byte needs no
  // conversion.
  if (s.find('\xED') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 == 0xED && i + 2 < s.size()) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      // Rebuilds the code point from the two continuation bytes: ED B2 80 gives 0xDC80 and so byte
      // 80. Other ED sequences, such as ordinary characters below U+D800, fall through and are
      // copied byte by byte.
      const unsigned cp = 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && cp >= 0xDC80 && cp <= 0xDCFF) {
        out += static_cast<char>(cp - 0xDC00);
        // Together with the loop's own step this passes all three bytes.
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(b0);
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII (most text) go 32 bytes at a time.
    if (s.size() - i >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, s.data() + i, 32);
      // A top bit set in any of the 32 bytes survives the OR. The block is then left to
      // wellformed, which moves on by one sequence before a block is tried again.
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) == 0) {
        i += 32;
        continue;
      }
    }
    std::size_t bad = 0;
    const std::size_t n = wellformed(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

char32_t next_cp(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // The shift leaves just the lead's payload bits: five, four or three for two-, three- and
  // four-byte forms. For E2 82 AC, n is 2 and the mask 0x0F, so cp goes 0x2, 0x82, 0x20AC. The
  // caller must ensure i < s.size(); i moves by at least one, so loops over it end.
  char32_t cp = c & (0x3F >> n);
  ++i;
  for (; n > 0 && i < s.size(); --n, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Surrogates are encoded like other three-byte values and not refused; fsdecode depends on that.
void append_cp(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t cp_len(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t cp_offset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Tested at a lead byte before counting it, so n = 0 yields the first code point's offset.
      // In "aé€", n = 2 gives 3, since é fills bytes 1 and 2.
      if (n == 0) return i;
      --n;
    }
  }
  return s.size();
}

std::size_t cp_index(std::string_view s, std::size_t byte) {
  return cp_len(s.substr(0, byte < s.size() ? byte : s.size()));
}

std::string_view cp_slice(std::string_view s, std::size_t start, std::size_t stop) {
  const std::size_t b = cp_offset(s, start);
  if (stop == std::string_view::npos) return s.substr(b);
  // Must come before the subtraction below, which would wrap around for stop < start.
  if (stop <= start) return s.substr(b, 0);
  const std::size_t e = b + cp_offset(s.substr(b), stop - start);
  return s.substr(b, e - b);
}

bool is_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// U+001F is white space to is_space but no line break. break_len spells out this same set in
// bytes, so the two have to change together.
bool is_line_break(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1C || c == 0x1D || c == 0x1E ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {
// Byte length of the code point ending just before s[end].
std::size_t prev_len(std::string_view s, std::size_t end) {
  // Needs end > 0, or the first decrement wraps; rstrip_if checks this.
  std::size_t k = end;
  do {
    --k;
  } while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80);
  return end - k;
}

template <class Pred>
std::string_view lstrip_if(std::string_view s, Pred p) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Decoding advances a copy, so i still stands before the code point that p refuses.
    std::size_t j = i;
    if (!p(next_cp(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

template <class Pred>
std::string_view rstrip_if(std::string_view s, Pred p) {
  std::size_t e = s.size();
  while (e > 0) {
    const std::size_t n = prev_len(s, e);
    std::size_t j = e - n;
    if (!p(next_cp(s, j))) break;
    e -= n;
  }
  return s.substr(0, e);
}

struct InSet {
  std::string_view chars;
  bool operator()(char32_t c) const {
    // An empty set matches nothing, which leaves the text unstripped.
    for (std::size_t i = 0; i < chars.size();)
      if (next_cp(chars, i) == c) return true;
    return false;
  }
};
}  // namespace

std::string_view lstrip(std::string_view s) { return lstrip_if(s, is_space); }
std::string_view rstrip(std::string_view s) { return rstrip_if(s, is_space); }
std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }
std::string_view lstrip_chars(std::string_view s, std::string_view chars) { return lstrip_if(s, InSet{chars}); }
std::string_view rstrip_chars(std::string_view s, std::string_view chars) { return rstrip_if(s, InSet{chars}); }
std::string_view strip_chars(std::string_view s, std::string_view chars) {
  return rstrip_chars(lstrip_chars(s, chars), chars);
}

std::string collapse_ws(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = next_cp(s, i);
    if (is_space(c)) {
      pending = true;
    } else {
      // The blank is written only once another visible character arrives, so trailing white space
      // leaves none, and the check on out drops leading white space.
      if (pending && !out.empty()) out += ' ';
      pending = false;
      out.append(s.data() + start, i - start);
    }
  }
  return out;
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  // Holds the start of the current word, or npos between words, so runs of white space yield no
  // empty pieces.
  std::size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t start = i;
    if (is_space(next_cp(s, i))) {
      if (word != std::string_view::npos) out.push_back(s.substr(word, start - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = start;
    }
  }
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t k = s.find(sep, pos);
    // An empty separator would be found at pos again and again without progress, so the text is
    // returned whole. With "," the text "a,,b" gives "a", "" and "b", and an empty text gives one
    // empty piece.
    if (k == std::string_view::npos || sep.empty()) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, k - pos));
    pos = k + sep.size();
  }
}

namespace {
// Byte length of the line break at p[i] (0 for none). Breaks begin with a
// control byte, 0xC2 (U+0085) or 0xE2 (U+2028, U+2029), which no
// continuation byte equals, so a byte scan finds them without decoding.
std::size_t break_len(const unsigned char* p, std::size_t i, std::size_t n) {
  const unsigned char c = p[i];
  if (c < 0x20) {
    // CR LF has to count as a single break, or splitlines would report an empty line between the
    // two.
    if (c == '\r') return i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
    return (c >= 0x0A && c <= 0x0C) || (c >= 0x1C && c <= 0x1E) ? 1 : 0;
  }
  if (c == 0xC2) return i + 1 < n && p[i + 1] == 0x85 ? 2 : 0;
  if (c == 0xE2) return i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9) ? 3 : 0;
  return 0;
}
}  // namespace

std::vector<std::string_view> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string_view> out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t line = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = break_len(p, i, n);
    if (len == 0) {
      ++i;
      continue;
    }
    out.push_back(s.substr(line, (keepends ? i + len : i) - line));
    i += len;
    line = i;
  }
  // A final break opens no further line: "a\n" gives one line, and an empty text gives none.
  if (line < n) out.push_back(s.substr(line));
  return out;
}

std::string normalize_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // Skips the LF of a pair, so "a\r\n\rb" becomes "a\n\nb".
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string cap_cut(std::string_view s, std::size_t n) { return std::string(cp_slice(s, 0, n)); }

std::string cap_dots(std::string_view s, std::size_t n) {
  const std::size_t b = cp_offset(s, n);
  // The offset reaches the end when the text has n code points or fewer. The dots come on top of
  // the limit: "abcd" with n = 3 becomes "abc...", six characters long.
  if (b >= s.size()) return std::string(s);
  return std::string(s.substr(0, b)) + "...";
}

std::string cap_ellipsis(std::string_view s, std::size_t n) {
  if (cp_offset(s, n) >= s.size()) return std::string(s);
  // Here the mark counts towards the limit, so "abcd" with n = 3 keeps "ab" before it. For n = 0
  // the subtraction would wrap, so a non-empty text becomes the mark alone.
  const std::size_t b = n ? cp_offset(s, n - 1) : 0;
  return std::string(s.substr(0, b)) + "\xE2\x80\xA6";
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view x) {
  // The size test has to come first, since the subtraction would wrap for a suffix longer than the
  // text.
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace core::text
