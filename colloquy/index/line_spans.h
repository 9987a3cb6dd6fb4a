// Each file's innermost symbol at every line, for the line locator: a file's
// lines are cut at every span's start and end into stretches, each naming
// the symbol with the smallest span that holds it (the first in table order
// on a tie), so a line is answered by one binary search.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "colloquy/index/packed.h"
#include "core/json.h"

namespace colloquy::index {

class LineSpans {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // From the node records in table order: every one with a text "path", a
  // "UI_category" other than "module" and an integer "start_line" (its end
  // the integer "end_line", else the start) spans those lines of that path.
  explicit LineSpans(const std::vector<PackedView>& nodes);

  // The table position of the innermost node of `path` that holds `line`,
  // or kNone.
  std::uint32_t innermost(const std::string& path, std::int64_t line) const;

 private:
  struct File {
    std::vector<std::int64_t> starts;  // each stretch's first line, ascending
    std::vector<std::uint32_t> node;   // its innermost node, or kNone
  };
  std::unordered_map<std::string, File> files_;
};

}  // namespace colloquy::index
