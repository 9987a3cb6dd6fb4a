// Which grammar checks a file: the extension of a path and its language.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace editor {

// Web suffixes the language tables do not cover, in the module table's order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> WEB_EXT_LANG{{
    {".css", "css"},
    {".html", "html"},
    {".htm", "html"},
    {".js", "javascript"},
    {".mjs", "javascript"},
    {".jsx", "javascript"},
}};
// Embedded-region kind to grammar language.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> WEB_KIND_LANG{{
    {"css", "css"},
    {"js", "javascript"},
    {"html", "html"},
}};

// The last component's part from its last dot on, lower-cased; "" when the
// name has no dot or only a leading one.
std::string extension_of(std::string_view path);
// The grammar language of a lower-cased extension: the language tables first,
// then WEB_EXT_LANG; nullopt for neither.
std::optional<std::string> native_language(std::string_view ext);

}  // namespace editor
