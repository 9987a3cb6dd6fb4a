/*
 * Writes text as a Python-style literal in a single pass. quoted picks the enclosing quote, then
 * decodes one code point at a time and copies it, gives it a short escape, or passes it to
 * append_escape for a hex form.
 */
#include "core/quote.h"

#include "core/text.h"
#include "core/unicode.h"

namespace core::text {

namespace {

void append_hex(std::string& out, char32_t cp, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

void append_escape(std::string& out, char32_t cp) {
  if (cp < 0x100) {
    out += "\\x";
    append_hex(out, cp, 2);
  } else if (cp < 0x10000) {
    out += "\\u";
    append_hex(out, cp, 4);
  } else {
    out += "\\U";
    append_hex(out, cp, 8);
  }
}

}  // namespace

std::string quoted(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Text with both kinds of quote gets single ones, and its own single quotes are escaped below.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_cp(s, i);
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (is_printable(cp)) {
      append_cp(out, cp);
    } else {
      append_escape(out, cp);
    }
  }
  out += quote;
  return out;
}

}  // namespace core::text
