// Web fragments held in Python string literals: finding them, blanking their
// delimiters and telling markup, script and stylesheet text apart.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace pinmark {

// One web fragment of a source file.
struct EmbeddedRegion {
  std::string kind;   // "html", "js" or "css"
  std::string text;   // the literal as written, prefix and quotes blanked
  std::int64_t base_line;  // 0-based file row where the literal begins
};

// The literal with its prefix letters and opening and closing quotes turned
// into spaces; same length in code points and same line breaks.
std::string string_content(std::string_view text);

// "html", "js" or "css"; an empty view when the text is not web text.
std::string_view classify_region(std::string_view text);

// Every string literal of the Python parse of `source_text` (UTF-8) longer
// than MIN_EMBED bytes whose content classifies as web text, in pre-order.
std::vector<EmbeddedRegion> embedded_regions(std::string_view source_text);

// The regions as a list of (kind, text, base line) tuples.
core::Json regions_to_json(const std::vector<EmbeddedRegion>& regions);

}  // namespace pinmark
