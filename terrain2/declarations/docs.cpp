/*
 * Turns the documentation of a definition into a one-line summary. Python takes the string that
 * opens the body; other languages collect the comments that touch the definition from above,
 * walking upwards and then restoring source order. Both routes end in the same cleaning step,
 * which strips quotes and comment markers, keeps the first paragraph and caps its length.
 */
#include "terrain2/declarations/docs.h"

#include <vector>

#include "core/text.h"
#include "languages/languages.h"
#include "terrain2/constants.h"
#include "terrain2/declarations/ancestors.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/declarations/nodes.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

namespace tx = core::text;

// Only the first named child counts, either as a string itself or as an expression statement that
// starts with one; a string after any other statement is not a docstring.
std::optional<std::string> leading_string(TSNode container, std::string_view src) {
  if (decl::is_null(container) || ts_node_named_child_count(container) == 0) return std::nullopt;
  const TSNode first = ts_node_named_child(container, 0);
  const std::string_view t = decl::type_of(first);
  if (t == "string") return decl::text(src, first);
  if (t == "expression_statement" && ts_node_named_child_count(first) > 0) {
    const TSNode inner = ts_node_named_child(first, 0);
    if (decl::type_of(inner) == "string") return decl::text(src, inner);
  }
  return std::nullopt;
}

std::optional<std::string> clean_doc_text(std::string_view raw) {
  std::string_view s = tx::strip(raw);
  // String prefix letters, every one of them.
  while (!s.empty() && std::string_view("rRuUbBfF").find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  for (std::string_view q : {std::string_view("\"\"\""), std::string_view("'''")}) {
    // Each end is tested on what is left, so a text of just three quotes is used up by the first
    // test and the second finds nothing to cut.
    if (tx::starts_with(s, q)) s.remove_prefix(3);
    if (tx::ends_with(s, q)) s.remove_suffix(3);
  }
  if (tx::starts_with(s, "/*")) s.remove_prefix(2);
  if (tx::ends_with(s, "*/")) s.remove_suffix(2);

  std::vector<std::string_view> kept;
  for (std::string_view line : tx::splitlines(s)) {
    line = tx::strip(line);
    // Each comment marker once, in this order.
    for (std::string_view mark : {"/", "*", "#", "!"}) line = tx::lstrip_chars(line, mark);
    line = tx::strip(line);
    if (line.empty()) {
      if (!kept.empty()) break;  // the first paragraph ends here
      continue;
    }
    kept.push_back(line);
  }
  const std::string joined = tx::join(kept, " ");
  const std::string_view v = tx::strip(joined);
  if (v.empty()) return std::nullopt;
  return tx::cap_cut(v, DOC_MAX_CHARS);
}

std::optional<std::string> extract_doc(TSNode node, std::string_view src, std::string_view language,
                                       const decl::Place* place) {
  if (decl::is_null(node)) return std::nullopt;
  if (language == "python") {
    const TSNode body = core::ts::field(unwrap_definition(node), "body");
    auto doc = leading_string(body, src);
    // Python never falls back to comments above the definition.
    if (!doc || doc->empty()) return std::nullopt;
    return clean_doc_text(*doc);
  }
  const auto& comment_types = languages::tables().comment_node_types;
  // Rows are compared as signed values: "one row above" of row 0 is -1.
  long long expected = ts_node_start_point(node).row;
  std::vector<TSNode> block;  // nearest comment first
  decl::EarlierSiblings earlier(node, place);
  for (std::size_t k = 0;; ++k) {
    const TSNode c = earlier.at(k);
    // For a definition on row 10 a comment must end on row 9 or later; one ending on row 8 leaves
    // a blank row and stops the walk. Each accepted comment then sets the row the next one up must
    // reach.
    if (decl::is_null(c) || !comment_types.contains(decl::type_of(c)) ||
        static_cast<long long>(ts_node_end_point(c).row) < expected - 1)
      break;
    block.push_back(c);
    expected = ts_node_start_point(c).row;
  }
  if (block.empty()) return std::nullopt;
  std::string joined;
  for (auto it = block.rbegin(); it != block.rend(); ++it) {
    // The line break keeps separate comments on separate lines, so the markers of each one are
    // stripped.
    if (it != block.rbegin()) joined += '\n';
    joined += decl::text(src, *it);
  }
  return clean_doc_text(joined);
}

}  // namespace terrain2::declarations
