// The HTML scanner: element records with their attributes, classes, inline
// style, enclosing element and file lines, and the bodies of style and
// script elements for the stylesheet and script scanners.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "pinmark/strmap.h"

namespace pinmark {

inline constexpr std::size_t INLINE_VALUE_MAX_CHARS = 100;

// A style or script body: its raw text and the 0-based file row it begins on.
struct BodyRegion {
  std::string text;
  std::int64_t base_line;
};

struct HtmlScan {
  core::Json elements = core::Json::array();
  std::vector<BodyRegion> css_regions;
  std::vector<BodyRegion> js_regions;
};

struct StartTag {
  std::string tag;
  StrMap attrs;
};

// Scans one markup region. `counter` is the file's element ordinal: the next
// element takes it, and it is advanced once per element.
HtmlScan scan_html(std::string_view html_text, std::int64_t base_line, std::int64_t& counter);

// Reads a "start_tag" or "self_closing_tag" node of a tree over `source`.
StartTag tag_and_attrs(std::string_view source, TSNode open_node);

// A style attribute's declarations.
StrMap parse_inline_style(std::string_view style_text);

// (elements, css bodies, js bodies) as lists, the bodies as (text, line) tuples.
core::Json scan_to_json(HtmlScan scan);

}  // namespace pinmark
