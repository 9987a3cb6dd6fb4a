#include "colloquy/settings/regex_repair.h"

#include <cstddef>
#include <vector>

namespace colloquy::settings {

std::string repair_unbalanced(std::string_view pat) {
  // Byte positions: every character that counts is ASCII, and the byte after
  // a backslash that is skipped with it never is a bracket.
  std::vector<std::size_t> open;
  std::vector<bool> escape(pat.size(), false);
  std::size_t class_at = std::string_view::npos;
  std::size_t i = 0;
  while (i < pat.size()) {
    const char c = pat[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (class_at != std::string_view::npos) {
      if (c == ']') class_at = std::string_view::npos;
    } else if (c == '[') {
      class_at = i;
    } else if (c == '(') {
      open.push_back(i);
    } else if (c == ')') {
      if (open.empty()) {
        escape[i] = true;
      } else {
        open.pop_back();
      }
    }
    ++i;
  }
  for (std::size_t p : open) escape[p] = true;
  if (class_at != std::string_view::npos) escape[class_at] = true;
  std::string out;
  out.reserve(pat.size() + 4);
  for (std::size_t k = 0; k < pat.size(); ++k) {
    if (escape[k]) out.push_back('\\');
    out.push_back(pat[k]);
  }
  return out;
}

}  // namespace colloquy::settings
