// Identifier tokens of import texts: every maximal run of
// [A-Za-z_][A-Za-z0-9_]* (ASCII only, keywords included).
#pragma once
#include <string>
#include <string_view>
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

template <class Fn>
void for_each_ident_token(std::string_view text, Fn&& fn) {
  auto head = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto tail = [&](unsigned char c) { return head(c) || (c >= '0' && c <= '9'); };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!head(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && tail(static_cast<unsigned char>(text[j]))) ++j;
    fn(text.substr(i, j - i));
    i = j;
  }
}

}  // namespace terrain2::assemble
