/*
 * Finds a name for a definition by reading the syntax tree around it. A named definition is
 * answered from its own fields or its declarator chain, after any decorator wrapper is removed. An
 * anonymous function is answered from its surroundings: the code climbs to the node that binds it,
 * and that node's type decides which text becomes the name. Targets that are too long or span
 * lines fall back to a depth-first search for an identifier.
 */
#include "terrain2/declarations/definitions.h"

#include "core/depth.h"
#include "core/text.h"
#include "terrain2/declarations/ancestors.h"
#include "terrain2/declarations/nodes.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

using core::ts::field;

TSNode unwrap_definition(TSNode node) {
  if (decl::is_null(node)) return node;
  if (decl::type_of(node) == "decorated_definition") {
    const TSNode inner = field(node, "definition");
    // A wrapper without a definition, as a broken parse can leave, is returned itself, so a
    // non-null node never turns into a null one.
    if (!decl::is_null(inner)) return inner;
  }
  return node;
}

// For `int *f(int a)` there is no "name" field, so the walk goes pointer declarator, function
// declarator, identifier, and gives `f`. Only "declarator" fields are followed, so the parameter
// `a` is never considered.
std::optional<std::string> recover_name(TSNode node, std::string_view src) {
  node = unwrap_definition(node);
  if (decl::is_null(node)) return std::nullopt;
  const TSNode name = field(node, "name");
  if (!decl::is_null(name)) return decl::text(src, name);
  // Each step moves down to a child, so the chain ends.
  for (TSNode d = field(node, "declarator"); !decl::is_null(d); d = field(d, "declarator")) {
    const std::string_view t = decl::type_of(d);
    if (t == "identifier" || t == "field_identifier") return decl::text(src, d);
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> first_identifier_at(TSTreeCursor* cur, std::string_view src);

std::optional<std::string> first_identifier_of(TSNode node, std::string_view src) {
  core::ts::Cursor cur(node);
  return first_identifier_at(cur.get(), src);
}

// The search from the cursor's node; the cursor is back on that node when it
// returns normally.
std::optional<std::string> first_identifier_at(TSTreeCursor* cur, std::string_view src) {
  // The search recurses once per tree level, so the guard bounds the stack use on deeply nested
  // input.
  core::DepthGuard guard;
  const TSNode node = ts_tree_cursor_current_node(cur);
  if (ts_node_child_count(node) == 0) {
    if (decl::is_identifier_leaf(node)) return decl::text(src, node);
    return std::nullopt;
  }
  const TSNode name = field(node, "name");
  // A "name" that is a pattern rather than a single leaf is not taken whole; the search below
  // looks inside it.
  if (!decl::is_null(name) && decl::is_identifier_leaf(name)) return decl::text(src, name);
  const std::string_view t = decl::type_of(node);
  if (t == "parameter_declaration" || t == "optional_parameter_declaration") {
    // A C parameter is named by its declarator; its type is never a name.
    const TSNode decl = field(node, "declarator");
    // In `Foo *p` the type comes first, so a plain depth-first search would meet `Foo` before `p`.
    // The declarator gets a cursor of its own, which leaves `cur` where it was.
    if (!decl::is_null(decl)) return first_identifier_of(decl, src);
  }
  if (!ts_tree_cursor_goto_first_child(cur)) return std::nullopt;
  std::optional<std::string> found;
  do {
    auto r = first_identifier_at(cur, src);
    // Empty text, as from a token the parser inserted as missing, does not end the search.
    if (r && !r->empty()) {
      found = std::move(r);
      break;
    }
  } while (ts_tree_cursor_goto_next_sibling(cur));
  // Reached after a hit as well as after the last child; the calling level needs the cursor back
  // here to step to the next sibling.
  ts_tree_cursor_goto_parent(cur);
  return found;
}

// Nodes that may stand between a function and its binding without changing the name, such as the
// parentheses in `f = (() => 1)` or the expression list on the right of a Go `:=`.
bool is_binding_wrapper(std::string_view t) {
  return t == "parenthesized_expression" || t == "as_expression" || t == "satisfies_expression" ||
         t == "await_expression" || t == "expression_list";
}

// Row 1: the first of "name", "property", "key" whose text, quotes stripped
// from both ends, is not empty.
std::optional<std::string> binding_field_text(TSNode binding, std::string_view src) {
  for (const char* f : {"name", "property", "key"}) {
    const TSNode c = field(binding, f);
    if (decl::is_null(c)) continue;
    const std::string t = decl::text(src, c);
    // An object key `"on-click"` thus becomes `on-click`; a field holding nothing but quotes falls
    // through to the next one.
    const std::string_view v = core::text::strip_chars(t, "\"'`");
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

std::optional<std::string> assignment_target(TSNode binding, std::string_view src) {
  const TSNode left = field(binding, "left");
  if (decl::is_null(left)) return std::nullopt;
  std::string t = decl::text(src, left);
  // A short one-line target is kept whole, so `module.exports.run = ...` is named
  // `module.exports.run`. Length counts code points, not bytes.
  if (!t.empty() && t.find('\n') == std::string::npos && core::text::cp_len(t) <= 60) return t;
  return first_identifier_in(left, src);
}

std::optional<std::string> callback_name(TSNode call, std::string_view src) {
  if (decl::is_null(call)) return std::nullopt;
  TSNode callee = field(call, "function");
  if (decl::is_null(callee)) callee = field(call, "callee");
  if (decl::is_null(callee)) return std::nullopt;
  const std::string t = decl::text(src, callee);
  std::string_view v = t;
  // For `app.router.get` the result is "get callback". The text is cut at the first line break and
  // the first "(" before the last dot is sought, so a dot inside call arguments is not mistaken
  // for member access.
  v = v.substr(0, v.find('\n'));
  v = v.substr(0, v.find('('));
  if (const auto dot = v.rfind('.'); dot != std::string_view::npos) v = v.substr(dot + 1);
  v = core::text::strip(v);
  if (v.empty() || core::text::cp_len(v) > 40) return std::nullopt;
  return std::string(v) + " callback";
}

}  // namespace

std::optional<std::string> first_identifier_in(TSNode node, std::string_view src) {
  if (decl::is_null(node)) return std::nullopt;
  return first_identifier_of(node, src);
}

std::optional<std::string> infer_binding_name(TSNode node, std::string_view src,
                                              std::span<const TSNode> ancestors) {
  if (decl::is_null(node)) return std::nullopt;
  decl::Ancestors up(node, ancestors);
  std::size_t level = 0;  // up.at(level) is the binding node
  TSNode binding = up.at(level);
  if (decl::is_null(binding)) return std::nullopt;
  // At most three wrappers are climbed: `const f = ((() => 1) as T)` uses all three and still
  // gives `f`. A fourth would remain as the binding, match no case below and give nullopt. `level`
  // moves along with `binding` because the callback case needs the node one above it.
  for (int steps = 0; !decl::is_null(binding) && steps < 3 && is_binding_wrapper(decl::type_of(binding)); ++steps)
    binding = up.at(++level);
  if (decl::is_null(binding)) return std::nullopt;

  const std::string_view t = decl::type_of(binding);
  if (t == "variable_declarator" || t == "field_definition" || t == "public_field_definition" || t == "pair" ||
      t == "property_signature")
    return binding_field_text(binding, src);
  if (t.find("assignment") != std::string_view::npos || t == "short_var_declaration")
    return assignment_target(binding, src);
  if (t == "export_statement") {
    // `default` is a keyword token, not a named node, so all children are examined.
    if (decl::any_child(binding, [](TSNode c) { return decl::type_of(c) == "default"; })) return std::string("default");
    return std::nullopt;
  }
  if (t == "arguments" || t == "argument_list") return callback_name(up.at(level + 1), src);
  return std::nullopt;
}

}  // namespace terrain2::declarations
