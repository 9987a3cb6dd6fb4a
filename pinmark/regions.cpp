#include "pinmark/regions.h"

#include <cstring>

#include <tree_sitter/api.h>

#include "core/text.h"
#include "core/tree.h"
#include "pinmark/css_shape.h"
#include "pinmark/patterns.h"
#include "pinmark/word_chars.h"
#include "platform/langpack/langpack.h"

namespace pinmark {

namespace ts = core::ts;

namespace {
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::size_t kTagAttrMaxChars = 400;

// Start of the first match of the markup start-tag pattern, or npos. Written
// by hand because a backtracking engine with a step limit gives up on a long
// name run; the run's backtracking can never succeed anyway (a name
// character is neither white space nor ">"), so one forward look suffices.
std::size_t find_start_tag(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
    std::size_t i = p + 1;
    if (i >= n || !ascii_letter(text[i])) continue;
    ++i;
    while (i < n) {
      std::size_t next = i;
      const char32_t cp = core::text::next_cp(text, next);
      if (cp != '-' && !is_word_char(cp)) break;
      i = next;
    }
    if (i >= n) continue;
    if (text[i] == '>') return p;
    std::size_t j = i;
    if (!core::text::is_space(core::text::next_cp(text, j))) continue;
    // Then at most 400 characters other than "<" and ">", and ">".
    for (std::size_t k = 0; k < kTagAttrMaxChars && j < n && text[j] != '<' && text[j] != '>'; ++k)
      core::text::next_cp(text, j);
    if (j < n && text[j] == '>') return p;
  }
  return std::string_view::npos;
}
}  // namespace

std::string string_content(std::string_view text) {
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

std::string_view classify_region(std::string_view text) {
  const std::size_t tag = find_start_tag(text);
  core::Match j;
  const bool has_js = pattern(Pattern::JS_MARKERS).search(text, j);
  // Whichever starts first decides markup against script; byte offsets keep
  // the order of code point offsets.
  if (tag != std::string_view::npos && (!has_js || tag <= j.start())) return "html";
  if (has_js) return "js";
  if (css_shaped(text)) return "css";
  return {};
}

std::vector<EmbeddedRegion> embedded_regions(std::string_view source_text) {
  std::vector<EmbeddedRegion> out;
  const core::ts::TreePtr tree = langpack::parse("python", std::string(source_text));
  const std::string& src = tree->source();
  ts::Cursor guard(tree->root());
  TSTreeCursor* cur = guard.get();
  // Pre-order walk with one cursor: no recursion, however deep the tree.
  for (;;) {
    const TSNode n = ts_tree_cursor_current_node(cur);
    if (std::strcmp(ts_node_type(n), "string") == 0 &&
        ts_node_end_byte(n) - ts_node_start_byte(n) > static_cast<uint32_t>(MIN_EMBED)) {
      std::string text = string_content(core::ts::node_text(src, n));
      const std::string_view kind = classify_region(text);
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
