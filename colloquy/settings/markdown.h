// Markdown for the page: the blank lines the converter needs before block
// openers, the attribute filter over its output, and link defusing.
#pragma once
#include <string>
#include <string_view>

namespace colloquy::settings {

inline constexpr std::string_view MD_BLOCK_START = R"(^[ \t]*(?:\||[-*+][ \t]|\d+[.)][ \t]|#{1,6}[ \t]|>))";
inline constexpr std::string_view MD_FENCE = R"(^[ \t]*(?:```|~~~))";
inline constexpr std::string_view ANCHOR_RE = R"re(<a\b[^>]*?\bhref="([^"]*)"[^>]*>(.*?)</a>)re";

// text with an empty line inserted before every block opener (table row,
// bullet, numbered item, heading, quote) that directly follows a line of
// text; fenced code is left alone.
std::string prepare_markdown(std::string_view text);

// The converter's HTML without event-handler attributes and without URL
// attributes whose scheme, read as a browser reads it, is not http, https or
// mailto. Relative URLs stay.
std::string drop_unsafe_attributes(std::string_view html);
// Whether a URL attribute value (as written in HTML) may stay.
bool safe_url(std::string_view value);

// The host's html.escape(s, quote=True).
std::string html_escape(std::string_view s);
// Every link of rendered HTML to a web address opens apart with no opener or
// referrer; every other link is reduced to its content.
std::string defuse_anchors(std::string_view html);

}  // namespace colloquy::settings
