/*
 * Parses markup into a syntax tree and flattens it into element records in document order, linked
 * by ordinals instead of nesting. One walk over the tree reads each element's start tag and inline
 * style, and sets aside the bodies of style and script elements for the other scanners. The
 * caller's counter runs through successive calls, so it must be passed on between the regions of
 * one file.
 */
#include "pinmark/html.h"

#include <optional>
#include <utility>

#include "core/text.h"
#include "core/tree.h"
#include "platform/langpack/langpack.h"

namespace pinmark {

namespace ts = core::ts;

namespace {

// The grammar gives script and style elements node types of their own; without them here they
// would get no record and their bodies would be lost.
bool is_element(TSNode n) {
  return ts::is_type(n, "element") || ts::is_type(n, "script_element") || ts::is_type(n, "style_element");
}

core::Json bodies_to_json(const std::vector<BodyRegion>& bodies) {
  core::Json out = core::Json::array();
  for (const auto& b : bodies) out.push_back(core::make_tuple(core::Json::array({b.text, b.base_line})));
  return out;
}

}  // namespace

StartTag tag_and_attrs(std::string_view source, TSNode open_node) {
  StartTag out;
  for (TSNode c : core::ts::children(open_node)) {
    if (ts::is_type(c, "tag_name")) {
      out.tag = core::ts::node_text(source, c);
    } else if (ts::is_type(c, "attribute")) {
      // An attribute written without a value, such as `disabled`, keeps the empty string.
      std::string name, val;
      for (TSNode a : core::ts::children(c)) {
        if (ts::is_type(a, "attribute_name")) {
          name = core::ts::node_text(source, a);
        } else if (ts::is_type(a, "quoted_attribute_value")) {
          const TSNode inner = ts::first_child_of(a, {"attribute_value"});
          // Without an inner value node, as for "", the quoted text itself is taken and its quotes
          // are stripped.
          val = ts_node_is_null(inner) ? std::string(core::text::strip_chars(core::ts::node_text(source, a), "\"'"))
                                       : core::ts::node_text(source, inner);
        } else if (ts::is_type(a, "attribute_value")) {
          val = core::ts::node_text(source, a);
        }
      }
      if (!name.empty()) out.attrs.set(std::move(name), std::move(val));
    }
  }
  return out;
}

// Splits each piece at its first colon, so "color: red; background: url(a:b)" gives color "red"
// and background "url(a:b)". Pieces without a colon or a property name are dropped, and long
// values are cut to the limit.
StrMap parse_inline_style(std::string_view style_text) {
  StrMap out;
  for (std::string_view piece : core::text::split(style_text, ";")) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view prop = core::text::strip(piece.substr(0, colon));
    if (prop.empty()) continue;
    out.set(std::string(prop), core::text::cap_cut(core::text::strip(piece.substr(colon + 1)), INLINE_VALUE_MAX_CHARS));
  }
  return out;
}

HtmlScan scan_html(std::string_view html_text, std::int64_t base_line, std::int64_t& counter) {
  HtmlScan out;
  const core::ts::TreePtr tree = langpack::parse("html", std::string(html_text));
  // Node offsets count into the tree's own text, so names and values are read from it; the
  // reference holds while `tree` lives.
  const std::string& src = tree->source();
  // Pre-order over an explicit stack; each frame carries the ordinal of the
  // nearest enclosing element (none at the top of the region).
  std::vector<std::pair<TSNode, std::optional<std::int64_t>>> stack;
  auto push_children = [&](TSNode n, std::optional<std::int64_t> parent) {
    const std::vector<TSNode> kids = core::ts::children(n);
    // Pushed in reverse so that the first child is popped first, which keeps the records and their
    // ordinals in document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, parent);
  };
  push_children(tree->root(), std::nullopt);
  while (!stack.empty()) {
    // A copy, not a reference: the pop on the next line would leave a reference dangling.
    const auto [node, parent] = stack.back();
    stack.pop_back();
    if (!is_element(node)) {
      // Nodes that are not elements pass their parent on, so `parent` names the nearest element
      // and not a node between.
      push_children(node, parent);
      continue;
    }
    const TSNode open = ts::first_child_of(node, {"start_tag", "self_closing_tag"});
    StartTag st = ts_node_is_null(open) ? StartTag{} : tag_and_attrs(src, open);
    const std::int64_t n = counter++;
    const std::string* id = st.attrs.find("id");
    const std::string* cls = st.attrs.find("class");
    const std::string* style = st.attrs.find("style");
    core::Json classes = core::Json::array();
    if (cls)
      for (std::string_view w : core::text::split_ws(*cls)) classes.push_back(w);
    core::Json rec = core::Json::object();
    rec["n"] = n;
    rec["tag"] = std::move(st.tag);
    rec["id"] = id ? core::Json(*id) : core::Json(nullptr);
    rec["classes"] = std::move(classes);
    rec["attrs"] = to_json(st.attrs);
    rec["inline_style"] = style ? to_json(parse_inline_style(*style)) : core::Json::object();
    rec["parent"] = parent ? core::Json(*parent) : core::Json(nullptr);
    rec["start_line"] = base_line + static_cast<std::int64_t>(ts_node_start_point(node).row) + 1;
    rec["end_line"] = base_line + static_cast<std::int64_t>(ts_node_end_point(node).row) + 1;
    out.elements.push_back(std::move(rec));
    const bool style_el = ts::is_type(node, "style_element");
    if (style_el || ts::is_type(node, "script_element")) {
      // This grammar gives an empty body a zero-width raw_text node; an
      // element without a body has no pair.
      const TSNode raw = ts::first_child_of(node, {"raw_text"});
      if (!ts_node_is_null(raw) && ts_node_end_byte(raw) > ts_node_start_byte(raw)) {
        // No 1 is added here, as the scanners take a 0-based row: a body on row 4 of a region with
        // base 10 gets 14.
        BodyRegion body{core::ts::node_text(src, raw), base_line + static_cast<std::int64_t>(ts_node_start_point(raw).row)};
        (style_el ? out.css_regions : out.js_regions).push_back(std::move(body));
      }
    }
    push_children(node, n);
  }
  return out;
}

core::Json scan_to_json(HtmlScan scan) {
  core::Json items = core::Json::array();
  items.push_back(std::move(scan.elements));
  items.push_back(bodies_to_json(scan.css_regions));
  items.push_back(bodies_to_json(scan.js_regions));
  return core::make_tuple(std::move(items));
}

}  // namespace pinmark
