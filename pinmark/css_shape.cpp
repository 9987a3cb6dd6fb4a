#include "pinmark/css_shape.h"

#include <cstddef>
#include <vector>

#include "core/text.h"
#include "pinmark/word_chars.h"

namespace pinmark {

namespace {

// Whether [begin, end) holds a selector character: \w or "-". Both ends
// lie on code point boundaries (the text start or just past an ASCII
// delimiter).
bool has_sel_char(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end;) {
    const char32_t cp = core::text::next_cp(text, i);
    if (cp == '-' || is_word_char(cp)) return true;
  }
  return false;
}

}  // namespace

bool css_shaped(std::string_view text) {
  // Delimiters are ASCII, so byte offsets find them exactly as code points do.
  std::vector<std::size_t> delims;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '}' || c == ';') delims.push_back(i);
  }
  // next_brace[k]: the first "{" or "}" after delimiter k, else the end.
  std::vector<std::size_t> next_brace(delims.size());
  std::size_t nb = text.size();
  for (std::size_t k = delims.size(); k-- > 0;) {
    next_brace[k] = nb;
    if (text[delims[k]] != ';') nb = delims[k];
  }
  // The selector stretches (previous delimiter to "{") do not overlap, nor do
  // the declaration stretches ("{" to the next brace): one pass over each.
  std::size_t after_prev = 0;
  for (std::size_t k = 0; k < delims.size(); ++k) {
    const std::size_t b = delims[k];
    if (text[b] == '{' && has_sel_char(text, after_prev, b)) {
      // Only the stretch up to the next brace is searched.
      const std::string_view body = text.substr(b + 1, next_brace[k] - b - 1);
      const std::size_t colon = body.find(':');
      if (colon != std::string_view::npos && body.find(';', colon + 1) != std::string_view::npos) return true;
    }
    after_prev = b + 1;
  }
  return false;
}

}  // namespace pinmark
