// The CSS shape test: does a text hold a selector, "{", then "prop: value;"
// before the next brace? Linear in the text's length.
#pragma once
#include <string_view>

namespace pinmark {

// True exactly when a search for [.#:\[]?[\w-][^{};]*\{[^{}]*:[^{}]*; would
// find a match in `text` (UTF-8).
bool css_shaped(std::string_view text);

}  // namespace pinmark
