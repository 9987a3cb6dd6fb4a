// The web anchor index's module constants and its compiled patterns. The
// pattern texts are shared by the C++ scanners and by the host-visible
// compiled patterns, so both always agree.
#pragma once
#include <array>
#include <string_view>
#include <utility>

#include "core/regex.h"

namespace pinmark {

// A string literal is examined for a web fragment only when its source text
// is longer than this many UTF-8 bytes.
inline constexpr int MIN_EMBED = 32;

// Whole-file web suffixes.
inline constexpr std::array<std::string_view, 5> WEB_EXTS = {".html", ".htm", ".css", ".js", ".mjs"};

// Handle kind -> key prefix, in the host map's order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> KEY_PREFIX = {{
    {"id", "#"}, {"class", "."}, {"attr", "["}, {"tag", ""}}};

// The module's patterns, in the order they are bound.
enum class Pattern { HTML_TAG, CSS_DELIMS, CSS_SEL_CHAR, JS_MARKERS, SEL_TOKEN, URL_REF, JS_QUERY, COMBINATOR };

struct PatternSpec {
  Pattern id;
  std::string_view name;  // the module attribute
  std::string_view text;
  int flags;              // core::Regex flags
};

inline constexpr std::array<PatternSpec, 8> PATTERNS = {{
    {Pattern::HTML_TAG, "_HTML_TAG", R"re(<[a-zA-Z][\w-]*(?:\s[^<>]{0,400})?>)re", core::Regex::DOTALL},
    {Pattern::CSS_DELIMS, "_CSS_DELIMS", R"re([{};])re", 0},
    {Pattern::CSS_SEL_CHAR, "_CSS_SEL_CHAR", R"re([\w-])re", 0},
    {Pattern::JS_MARKERS, "_JS_MARKERS",
     R"re(=>|\b(?:function|const|let|return|document\.|console\.|getElementById|querySelector|addEventListener|classList)\b)re",
     0},
    {Pattern::SEL_TOKEN, "_SEL_TOKEN", R"re(::?[\w-]+(?:\([^)]*\))?|[.#][\w-]+|\[[^\]]*\]|[>+~]|\*|[\w-]+)re", 0},
    {Pattern::URL_REF, "_URL_REF", R"re(url\(\s*#([\w-]+)\s*\))re", 0},
    {Pattern::JS_QUERY, "_JS_QUERY",
     R"re(\.(getElementById|querySelectorAll|querySelector|getElementsByClassName|getElementsByName|getElementsByTagName|closest|matches)\s*\(\s*(['\"])(.*?)\2)re",
     core::Regex::DOTALL},
    {Pattern::COMBINATOR, "_COMBINATOR", R"re(\s*[>+~]\s*|\s+)re", 0},
}};

// The compiled pattern, built once on first use.
const core::Regex& pattern(Pattern id);

}  // namespace pinmark
