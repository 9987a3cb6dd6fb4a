// The stylesheet scanner (rule records with selector handles, declarations,
// at-rule context and file lines) and the selector parser.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace pinmark {

inline constexpr std::size_t SELECTOR_MAX_CHARS = 160;
inline constexpr std::size_t VALUE_MAX_CHARS = 100;

// The handles a selector references, in token order: a list of
// {kind, name, combinator} records.
core::Json parse_selector(std::string_view selector);

// The rule records of a stylesheet, in document order. `base_line` is the
// 0-based file row at which the text begins.
core::Json scan_css(std::string_view css_text, std::int64_t base_line);

// {kind, name, combinator: null}: the handle record that lookups build too.
core::Json selector_target(std::string_view kind, std::string_view name);

}  // namespace pinmark
