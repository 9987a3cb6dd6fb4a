/*
 * Turns stylesheet text into JSON rule records and selector text into handle records. scan_css
 * parses the text, walks the syntax tree with its own stack and hands each rule_set it meets to
 * rule_record, along with the prelude of the nearest at-rule around it. rule_record gathers the
 * declarations and calls parse_selector for the targets. Nodes are read against the tree's own
 * source, so the tree has to stay alive until the walk ends.
 */
#include "pinmark/stylesheet.h"

#include <string>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "core/text.h"
#include "core/tree.h"
#include "core/regex.h"
#include "pinmark/selector_tokens.h"
#include "pinmark/strmap.h"
#include "platform/langpack/langpack.h"

namespace pinmark {

namespace ts = core::ts;

namespace {

// Compiled on the first call and then shared. Group 1 is the attribute name without leading space:
// "[ data-x=1]" gives "data-x".
const core::Regex& attr_name_re() {
  static const core::Regex re(R"re(\[\s*([\w-]+))re");
  return re;
}

core::Json target(std::string_view kind, std::string_view name, const core::Json& combinator) {
  core::Json t = core::Json::object();
  t["kind"] = kind;
  t["name"] = name;
  t["combinator"] = combinator;
  return t;
}

// Other at-rules are walked like plain nodes, so rules inside them keep the context of whatever
// encloses them.
bool is_at_rule(TSNode n) {
  return ts::is_type(n, "media_statement") || ts::is_type(n, "supports_statement") || ts::is_type(n, "keyframes_statement");
}

// The at-rule's prelude: its text before the first "{", on one line. Only
// that far is decoded, so nested at-rules do not re-read the rest.
std::string prelude(std::string_view src, TSNode n) {
  const std::string_view bytes = core::ts::node_bytes(src, n);
  const std::size_t brace = bytes.find('{');
  // Without a brace the whole text is the prelude, and here only its ends are trimmed; inner white
  // space is not collapsed.
  if (brace == std::string_view::npos) return std::string(core::text::strip(core::text::decode_utf8(bytes)));
  return core::text::collapse_ws(core::text::decode_utf8(bytes.substr(0, brace)));
}

// `context`: the enclosing at-rule's prelude, nullptr for none.
core::Json rule_record(std::string_view src, TSNode rule, const std::string* context, std::int64_t base_line) {
  std::string selector;
  TSNode block{};
  bool have_selector = false, have_block = false;
  for (TSNode c : core::ts::children(rule)) {
    const std::string_view type = ts_node_type(c);
    if (!have_selector && type.find("selector") != std::string_view::npos) {
      selector = core::text::collapse_ws(core::ts::node_text(src, c));
      have_selector = true;
    } else if (!have_block && type == "block") {
      block = c;
      have_block = true;
    }
  }
  // A null record tells scan_css to leave the rule out.
  if (selector.empty()) return nullptr;
  StrMap declarations;
  if (have_block) {
    for (TSNode c : core::ts::children(block)) {
      if (!ts::is_type(c, "declaration")) continue;
      const std::string txt = core::text::collapse_ws(core::ts::node_text(src, c));
      const std::size_t colon = txt.find(':');
      // The split is at the first colon, so later colons stay in the value: "a:b:c" gives property
      // "a" and value "b:c".
      if (colon == std::string::npos) continue;
      const std::string_view prop = core::text::strip(std::string_view(txt).substr(0, colon));
      if (prop.empty()) continue;
      std::string_view value = core::text::strip(std::string_view(txt).substr(colon + 1));
      // Two strips are needed because space may stand on either side of the semicolon: " red ;"
      // becomes "red ;", then "red ", then "red".
      value = core::text::strip(core::text::rstrip_chars(value, ";"));
      // For "color: red; top: 0; color: blue" the map ends as color blue, then top 0.
      declarations.set(std::string(prop), core::text::cap_cut(value, VALUE_MAX_CHARS));
    }
  }
  core::Json rec = core::Json::object();
  // Only the stored text is cut. The targets come from the full selector, so handles beyond the
  // cut are still found.
  rec["selector"] = core::text::cap_cut(selector, SELECTOR_MAX_CHARS);
  rec["targets"] = parse_selector(selector);
  rec["declarations"] = to_json(declarations);
  rec["specificity"] = nullptr;
  rec["at_context"] = context ? core::Json(*context) : core::Json(nullptr);
  rec["start_line"] = base_line + static_cast<std::int64_t>(ts_node_start_point(rule).row) + 1;
  rec["end_line"] = base_line + static_cast<std::int64_t>(ts_node_end_point(rule).row) + 1;
  return rec;
}

}  // namespace

core::Json selector_target(std::string_view kind, std::string_view name) { return target(kind, name, nullptr); }

core::Json parse_selector(std::string_view selector) {
  core::Json out = core::Json::array();
  // The combinator waiting for the next handle. "ul > li.a" gives tag ul with null, tag li with
  // ">", and class a with null, since the first handle uses it up. A descendant space produces no
  // token and so also reads as null.
  core::Json pending = nullptr;
  for_each_selector_token(selector, [&](std::string_view tok) {
    if (tok == ">" || tok == "+" || tok == "~") {
      pending = tok;
      return;
    }
    // "*" makes no record but still consumes the combinator, so in "ul > * .a" the class gets null
    // rather than ">".
    if (tok == "*") {
      pending = nullptr;
      return;
    }
    // Reading the first character is valid because the tokenizer passes on non-empty matches only.
    switch (tok[0]) {
      case '#': out.push_back(target("id", tok.substr(1), pending)); break;
      case '.': out.push_back(target("class", tok.substr(1), pending)); break;
      case '[': {
        core::Match a;
        // A test without a name, such as "[]", adds no target, yet the pending combinator is still
        // cleared below.
        if (attr_name_re().match(tok, a)) out.push_back(target("attr", a.group(1), pending));
        break;
      }
      // One or two colons give the same name, and arguments stay in it: "::before" gives "before",
      // ":not(.a)" gives "not(.a)" with no separate target for the class.
      case ':': out.push_back(target("pseudo", core::text::lstrip_chars(tok, ":"), pending)); break;
      default: out.push_back(target("tag", tok, pending));
    }
    pending = nullptr;
  });
  return out;
}

core::Json scan_css(std::string_view css_text, std::int64_t base_line) {
  core::Json rules = core::Json::array();
  const core::ts::TreePtr tree = langpack::parse("css", std::string(css_text));
  const std::string& src = tree->source();
  // Each frame holds the index of its at-rule prelude in `contexts` (-1: none).
  std::vector<std::string> contexts;
  std::vector<std::pair<TSNode, int>> stack{{tree->root(), -1}};
  auto push_children = [&](TSNode n, int ctx) {
    const std::vector<TSNode> kids = core::ts::children(n);
    // Pushed in reverse so that the first child is popped first, which keeps the rules in document
    // order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, ctx);
  };
  while (!stack.empty()) {
    // Copied out before the pop, because the pushes below may reallocate the stack.
    const auto [n, ctx] = stack.back();
    stack.pop_back();
    if (is_at_rule(n)) {
      // The prelude replaces the enclosing context; nothing but the block is searched.
      const TSNode block = ts::first_child_of(n, {"block"});
      if (!ts_node_is_null(block)) {
        // Frames keep an index because growing this vector can move its strings. A pointer into it
        // is taken just for one rule_record call, during which nothing is added.
        contexts.emplace_back(prelude(src, n));
        push_children(block, static_cast<int>(contexts.size()) - 1);
      }
    } else if (ts::is_type(n, "rule_set")) {
      // A rule's block is not searched further: nested rules are not recorded.
      core::Json rec = rule_record(src, n, ctx < 0 ? nullptr : &contexts[static_cast<std::size_t>(ctx)], base_line);
      if (!rec.is_null()) rules.push_back(std::move(rec));
    } else {
      push_children(n, ctx);
    }
  }
  return rules;
}

}  // namespace pinmark
