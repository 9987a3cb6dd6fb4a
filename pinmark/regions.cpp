#include "pinmark/regions.h"

#include <cstring>

#include <tree_sitter/api.h>

#include "core/text.h"
#include "core/tree.h"
#include "pinmark/css_shape.h"
#include "pinmark/patterns.h"
#include "pinmark/walk.h"
#include "platform/langpack/grammars.h"

namespace pinmark {

namespace {
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

std::string _string_content(std::string_view text) {
  // The opener: ASCII prefix letters, then the longest quote form.
  std::size_t head = 0;
  while (head < text.size() && ascii_letter(text[head])) ++head;
  std::string_view q;
  const std::string_view rest = text.substr(head);
  for (std::string_view form : {std::string_view("\"\"\""), std::string_view("'''"), std::string_view("\""),
                                std::string_view("'")}) {
    if (rest.substr(0, form.size()) == form) {
      q = form;
      break;
    }
  }
  if (q.empty()) return std::string(text);
  head += q.size();
  std::string out(head, ' ');
  out.append(text.substr(head));
  // The closing quote ends the text once trailing white space is set aside;
  // that white space stays.
  const std::size_t kept = core::text::rstrip(out).size();
  if (kept >= head + q.size() && std::string_view(out).substr(0, kept).ends_with(q))
    out.replace(kept - q.size(), q.size(), q.size(), ' ');
  return out;
}

std::string_view _classify_region(std::string_view text) {
  core::Match h, j;
  const bool has_tag = pattern(Pattern::HTML_TAG).search(text, h);
  const bool has_js = pattern(Pattern::JS_MARKERS).search(text, j);
  // Whichever starts first decides markup against script; byte offsets keep
  // the order of code point offsets.
  if (has_tag && (!has_js || h.start() <= j.start())) return "html";
  if (has_js) return "js";
  if (_css_shaped(text)) return "css";
  return {};
}

std::vector<EmbeddedRegion> _embedded_regions(std::string_view source_text) {
  std::vector<EmbeddedRegion> out;
  const core::ts::TreePtr tree = langpack::parse("python", std::string(source_text));
  const std::string& src = tree->source();
  Cursor guard(tree->root());
  TSTreeCursor* cur = &guard.c;
  // Pre-order walk with one cursor: no recursion, however deep the tree.
  for (;;) {
    const TSNode n = ts_tree_cursor_current_node(cur);
    if (std::strcmp(ts_node_type(n), "string") == 0 &&
        ts_node_end_byte(n) - ts_node_start_byte(n) > static_cast<uint32_t>(MIN_EMBED)) {
      std::string text = _string_content(core::ts::node_text(src, n));
      const std::string_view kind = _classify_region(text);
      if (!kind.empty())
        out.push_back({std::string(kind), std::move(text), static_cast<std::int64_t>(ts_node_start_point(n).row)});
    }
    if (ts_tree_cursor_goto_first_child(cur)) continue;
    bool more = false;
    do {
      if (ts_tree_cursor_goto_next_sibling(cur)) {
        more = true;
        break;
      }
    } while (ts_tree_cursor_goto_parent(cur));
    if (!more) break;
  }
  return out;
}

core::Json regions_to_json(const std::vector<EmbeddedRegion>& regions) {
  core::Json out = core::Json::array();
  for (const auto& r : regions) out.push_back(core::make_tuple(core::Json::array({r.kind, r.text, r.base_line})));
  return out;
}

}  // namespace pinmark
