// CSS held in Python string literals: finding the stylesheets (style
// elements inside a literal, or a whole stylesheet-shaped literal) and
// listing their rules with real file lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/extract/layer.h"
#include "terrain2/extract/walk.h"

namespace terrain2::extract {

// One CSS text found in a literal and the 0-based file row of its first line.
struct EmbeddedStylesheet {
  std::string css_text;
  std::int64_t base_line;
};

// The stylesheets of a Python tree's string literals, in pre-order.
// `source` is the tree's source bytes.
std::vector<EmbeddedStylesheet> find_embedded_css(TSNode root, std::string_view source);

// find_embedded_css as a visitor of the shared walk (walk.h).
class StylesheetVisitor {
 public:
  StylesheetVisitor(TSNode root, std::string_view source);
  void enter(TSNode n, TSNode /*parent*/) {
    if (candidates_->contains(n)) handle(n);
  }
  std::vector<EmbeddedStylesheet> take() { return std::move(blocks_); }

 private:
  void handle(TSNode n);

  std::string_view src_;
  const SymbolSet* candidates_;
  std::vector<EmbeddedStylesheet> blocks_;
};

// CssRuleRecords ({selector, line, end_line, declarations}) of `css_text`
// (UTF-8) parsed with the css grammar; lines are base_line + row + 1.
core::Json extract_css_rules(std::string_view css_text, std::int64_t base_line);

}  // namespace terrain2::extract
