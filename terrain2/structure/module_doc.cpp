/*
 * Python files go to the docstring helpers. For other languages the root's opening comment
 * siblings are gathered until another named node or a blank row ends the run, then joined and
 * cleaned as one text.
 */
#include "terrain2/structure/module_doc.h"

#include <vector>

#include "core/text.h"
#include "core/tree.h"
#include "languages/languages.h"
#include "terrain2/declarations/docs.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

std::optional<std::string> extract_module_doc(TSNode root, std::string_view src, std::string_view language) {
  if (ts_node_is_null(root) || ts_node_named_child_count(root) == 0) return std::nullopt;
  if (language == "python") {
    const auto raw = dc::leading_string(root, src);
    if (!raw || raw->empty()) return std::nullopt;
    return dc::clean_doc_text(*raw);
  }
  const auto& comment_types = languages::tables().comment_node_types;
  std::vector<std::string> texts;
  uint32_t prev_end_row = 0;
  core::ts::Cursor cur(root);
  if (cur.first_child()) {
    do {
      const TSNode c = cur.node();
      if (!ts_node_is_named(c)) continue;
      if (!comment_types.contains(ts_node_type(c))) break;
      // After a comment that ends on row 3, one on row 4 joins the block (4 > 4 is false), while
      // one on row 5 has a blank row before it and ends the block.
      if (!texts.empty() && ts_node_start_point(c).row > prev_end_row + 1) break;
      texts.push_back(core::ts::node_text(src, c));
      prev_end_row = ts_node_end_point(c).row;
    } while (cur.next_sibling());
  }
  if (texts.empty()) return std::nullopt;
  return dc::clean_doc_text(core::text::join(texts, "\n"));
}

}  // namespace terrain2::structure
