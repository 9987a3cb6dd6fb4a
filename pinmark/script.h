// The script DOM lookup scanner: lookups whose first argument is a string
// literal, with the handles each one grabs. Script text is not parsed.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace pinmark {

// {api, op, selector, targets, line} records, in text order. `base_line` is
// the 0-based file row at which the text begins.
core::Json scan_js(std::string_view js_text, std::int64_t base_line);

}  // namespace pinmark
