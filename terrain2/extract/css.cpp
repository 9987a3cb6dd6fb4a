/*
 * Finds stylesheets inside string literals and lists the rules of CSS text. StylesheetVisitor
 * collects literals that hold style blocks or look like CSS as a whole, each with the 0-based row
 * where the text begins. extract_css_rules parses CSS with its own tree, and RuleWalk adds
 * base_line to that tree's rows, so a row stored by the visitor turns into 1-based lines of the
 * enclosing file.
 */
#include "terrain2/extract/css.h"

#include <algorithm>

#include "core/depth.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/tree.h"
#include "pinmark/pinmark.h"
#include "platform/langpack/langpack.h"
#include "terrain2/constants.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

namespace {

// Only literals longer than this many bytes (delimiters included) can hold
// a stylesheet worth listing.
constexpr std::uint32_t kMinCssLiteralBytes = 150;
// Applied after cleaning, so comments and a leading placeholder use up none of the length.
constexpr std::size_t kSelectorMax = 120;
constexpr std::size_t kValueMax = 100;

const core::Regex& comment_re() {
  // The lazy match ends at the first closing mark, so text between two comments survives, and
  // DOTALL lets a comment span lines.
  static const core::Regex re("/\\*.*?\\*/", core::Regex::DOTALL);
  return re;
}

const core::Regex& placeholder_re() {
  // Anchored and in need of following white space: "__SCOPE__ .btn" loses its prefix,
  // "__SCOPE__.btn" does not.
  static const core::Regex re("^__[A-Z0-9_]+__\\s+");
  return re;
}

// The order matters: the placeholder is recognised only at the very start, so comments and outer
// blanks must go first. A comment becomes a blank, not nothing, so that the parts on either side
// do not run together.
std::string clean_selector(std::string_view raw) {
  const std::string no_comments = comment_re().sub(raw, " ");
  const std::string_view trimmed = core::text::strip(no_comments);
  const std::string unprefixed = placeholder_re().sub(trimmed, "", 1);
  return core::text::collapse_ws(unprefixed);
}

struct RuleWalk {
  std::string_view src;
  std::int64_t base_line;
  core::Json rules = core::Json::array();

  std::int64_t file_line(TSPoint p) const { return base_line + p.row + 1; }

  // Reads only the direct declarations of a block. Rules nested in it get their own records
  // through visit().
  core::Json declarations(TSNode block) const {
    core::Json out = core::Json::array();
    if (ts_node_is_null(block)) return out;
    core::ts::Cursor cur(block);
    if (!cur.first_child()) return out;
    do {
      const TSNode c = cur.node();
      if (std::string_view(ts_node_type(c)) != "declaration") continue;
      const std::string txt = core::text::collapse_ws(core::ts::node_text(src, c));
      // Splits at the first colon, so later colons stay in the value.
      const std::size_t colon = txt.find(':');
      if (colon == std::string::npos) continue;
      const std::string_view txt_view(txt);
      const std::string_view prop = core::text::strip(txt_view.substr(0, colon));
      if (prop.empty()) continue;
      // Trimmed again after the semicolon is removed, so that "red ;" becomes "red" without a
      // trailing blank.
      const std::string_view value =
          core::text::strip(core::text::rstrip_chars(core::text::strip(txt_view.substr(colon + 1)), ";"));
      core::Json d = core::Json::object();
      d["property"] = std::string(prop);
      d["value"] = core::text::cap_cut(value, kValueMax);
      d["line"] = file_line(ts_node_start_point(c));
      out.push_back(std::move(d));
    } while (cur.next_sibling());
    return out;
  }

  void handle(TSNode n) {
    if (std::string_view(ts_node_type(n)) != "rule_set") return;
    TSNode sel{}, block{};
    bool have_sel = false, have_block = false;
    core::ts::Cursor cur(n);
    if (cur.first_child()) {
      do {
        const TSNode c = cur.node();
        const std::string_view type = ts_node_type(c);
        // The first child whose type contains "selector" is taken whole, so a comma-separated list
        // stays one selector text.
        if (!have_sel && type.find("selector") != std::string_view::npos) sel = c, have_sel = true;
        if (!have_block && type == "block") block = c, have_block = true;
      } while (cur.next_sibling());
    }
    const std::string selector = have_sel ? clean_selector(core::ts::node_text(src, sel)) : std::string();
    // A rule without a usable selector is dropped, while one without a block is kept with empty
    // declarations.
    if (selector.empty()) return;
    core::Json decls = declarations(have_block ? block : TSNode{});
    core::Json r = core::Json::object();
    r["selector"] = core::text::cap_cut(selector, kSelectorMax);
    r["line"] = file_line(ts_node_start_point(n));
    r["end_line"] = file_line(ts_node_end_point(n));
    r["declarations"] = std::move(decls);
    rules.push_back(std::move(r));
  }

  // Handles a node before its children, so an outer rule precedes those nested in it. Each call
  // must leave the cursor where it found it, because the sibling loop of the caller goes on from
  // there; hence the step back to the parent after a descent.
  void visit(TSTreeCursor* c) {
    core::DepthGuard guard;
    handle(ts_tree_cursor_current_node(c));
    if (ts_tree_cursor_goto_first_child(c)) {
      do visit(c);
      while (ts_tree_cursor_goto_next_sibling(c));
      ts_tree_cursor_goto_parent(c);
    }
  }
};

}  // namespace

StylesheetVisitor::StylesheetVisitor(TSNode root, std::string_view source) : src_(source) {
  candidates_ = &symbol_set(ts_node_is_null(root) ? nullptr : ts_node_language(root), "string literal",
                            [](std::string_view type) { return type == "string"; });
}

void StylesheetVisitor::handle(TSNode n) {
  // Compares byte offsets before any text is copied; a literal of exactly 150 bytes is still
  // skipped.
  if (ts_node_end_byte(n) - ts_node_start_byte(n) <= kMinCssLiteralBytes) return;
  const std::string text = pinmark::string_content(core::ts::node_text(src_, n));
  const std::int64_t s_line = ts_node_start_point(n).row;
  bool any = false;
  STYLE_BLOCK_RE().for_each(text, [&](const core::Match& m) {
    any = true;
    // Counts the newlines ahead of the captured CSS: with the literal on row 40 and two newlines
    // before it, the block is stored with row 42.
    const auto before = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(m.start(1)), '\n');
    blocks_.push_back({std::string(m.group(1)), s_line + before});
    return true;
  });
  // The whole literal is considered only when it held no style block, so the same CSS is not
  // listed twice.
  if (any) return;
  // Comments are removed just for the script check, so words inside a CSS comment cannot rule a
  // stylesheet out. The stored text keeps them.
  if (pinmark::css_shaped(text) && !JS_MARKERS_RE().search(comment_re().sub(text, "")))
    blocks_.push_back({text, s_line});
}

std::vector<EmbeddedStylesheet> find_embedded_css(TSNode root, std::string_view source) {
  StylesheetVisitor strings(root, source);
  shared_walk(root, TSNode{}, strings);
  return strings.take();
}

core::Json extract_css_rules(std::string_view css_text, std::int64_t base_line) {
  const core::ts::TreePtr tree = langpack::parse("css", std::string(css_text));
  // Uses the tree's own source text, which its byte offsets refer to. RuleWalk holds only a view
  // of it, so the tree has to outlive the walk.
  RuleWalk w{tree->source(), base_line};
  core::ts::Cursor cur(tree->root());
  w.visit(cur.get());
  return std::move(w.rules);
}

}  // namespace terrain2::extract
