#include "pinmark/word_chars.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/regex.h"
#include "core/text.h"

namespace pinmark {

namespace {

constexpr std::size_t kBlock = 256;
constexpr std::size_t kBlocks = 0x110000 / kBlock;

struct Table {
  std::array<std::once_flag, kBlocks> once;
  std::array<std::array<std::uint64_t, kBlock / 64>, kBlocks> bits{};
};

Table& table() {
  static Table t;
  return t;
}

// Fills one block of 256 code points from the regex engine's own \w, so the
// matchers and the compiled patterns can never disagree.
void fill(std::size_t block) {
  static const core::Regex word(R"(\w)");
  std::string text;
  std::vector<std::size_t> starts;  // byte offset of each encoded code point
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const char32_t cp = static_cast<char32_t>(block * kBlock + i);
    if (cp >= 0xD800 && cp < 0xE000) continue;  // surrogates never occur in UTF-8 text
    starts.push_back(text.size());
    cps.push_back(cp);
    core::text::append_cp(text, cp);
  }
  auto& bits = table().bits[block];
  word.for_each(text, [&](const core::Match& m) {
    const auto it = std::lower_bound(starts.begin(), starts.end(), m.start());
    const char32_t cp = cps[static_cast<std::size_t>(it - starts.begin())];
    const std::size_t i = cp % kBlock;
    bits[i / 64] |= std::uint64_t{1} << (i % 64);
    return true;
  });
}

}  // namespace

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  if (cp >= 0x110000) return false;
  const std::size_t block = cp / kBlock, i = cp % kBlock;
  Table& t = table();
  std::call_once(t.once[block], fill, block);
  return (t.bits[block][i / 64] >> (i % 64)) & 1;
}

}  // namespace pinmark
