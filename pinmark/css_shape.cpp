#include "pinmark/css_shape.h"

#include <cstddef>
#include <vector>

#include "pinmark/patterns.h"

namespace pinmark {

namespace {

bool ascii_sel_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Whether [begin, end) holds a selector character. ASCII is checked by hand;
// only a stretch with non-ASCII text and no ASCII hit asks the Unicode-aware
// pattern, once over the whole stretch.
bool has_sel_char(std::string_view text, std::size_t begin, std::size_t end) {
  bool non_ascii = false;
  for (std::size_t i = begin; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) non_ascii = true;
    else if (ascii_sel_char(c)) return true;
  }
  return non_ascii && pattern(Pattern::CSS_SEL_CHAR).search(text.substr(begin, end - begin));
}

}  // namespace

bool _css_shaped(std::string_view text) {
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
