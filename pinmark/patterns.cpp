/*
 * The first call compiles the whole pattern table, stored by id value; later calls from any thread
 * only index into it.
 */
#include "pinmark/patterns.h"

#include <memory>

namespace pinmark {

const core::Regex& pattern(Pattern id) {
  static const auto compiled = [] {
    std::array<std::unique_ptr<core::Regex>, PATTERNS.size()> out;
    for (const auto& p : PATTERNS)
      out[static_cast<std::size_t>(p.id)] = std::make_unique<core::Regex>(p.text, p.flags);
    return out;
  }();
  return *compiled[static_cast<std::size_t>(id)];
}

}  // namespace pinmark
