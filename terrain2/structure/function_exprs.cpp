#include "terrain2/structure/function_exprs.h"

#include <optional>
#include <string>
#include <vector>

#include "core/depth.h"
#include "core/text.h"
#include "core/tree.h"
#include "languages/tables.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

using core::Json;

bool signature_says_more(const std::string& sig, const std::optional<std::vector<std::string>>& params) {
  std::string bare = "(";
  if (params) bare += core::text::join(*params, ",");
  bare += ")";
  std::string squeezed;
  for (char c : sig)
    if (c != ' ') squeezed += c;
  return squeezed != bare;
}

struct Synth {
  std::string_view src;
  std::string_view language;
  const std::unordered_set<std::int64_t>& taken;
  const languages::Names& fn_types;
  Json out = Json::array();
  // The walk's path from the root to the current node's parent, so binding
  // names are read without climbing the tree again.
  std::vector<TSNode> path;

  void make(TSNode n) {
    std::optional<std::string> name;
    const TSNode own = core::ts::field(n, "name");
    if (!ts_node_is_null(own)) name = core::ts::node_text(src, own);
    else name = infer_binding_name(n, src, path);
    if (!name || name->empty()) return;
    Json item = new_item(12);
    item["name"] = *name;
    item["qualified_name"] = *name;
    item["type"] = "Function";
    item["name_inferred"] = true;
    item["start_line"] = ts_node_start_point(n).row + 1;
    item["end_line"] = ts_node_end_point(n).row + 1;
    item["start_byte"] = ts_node_start_byte(n);
    item["end_byte"] = ts_node_end_byte(n);
    item["children"] = Json::array();
    const auto params = extract_parameter_names(n, src);
    if (params) {
      Json names = Json::array();
      for (const auto& p : *params) names.push_back(p);
      item["parameters"] = std::move(names);
    }
    const auto sig = extract_signature(n, src);
    if (sig && !sig->empty() && signature_says_more(*sig, params)) item["signature"] = *sig;
    Json defaults = extract_parameter_defaults(n, src, language);
    if (defaults.is_object() && !defaults.empty()) item["param_defaults"] = std::move(defaults);
    out.push_back(std::move(item));
  }

  // One cursor serves the whole walk, one level per call.
  void visit(TSTreeCursor* c) {
    core::DepthGuard guard;
    const TSNode n = ts_tree_cursor_current_node(c);
    if (fn_types.contains(ts_node_type(n)) && !taken.count(ts_node_start_byte(n))) make(n);
    path.push_back(n);
    if (ts_tree_cursor_goto_first_child(c)) {
      do visit(c);
      while (ts_tree_cursor_goto_next_sibling(c));
      ts_tree_cursor_goto_parent(c);
    }
    path.pop_back();
  }
};

}  // namespace

Json synthesize_function_expressions(TSNode root, std::string_view src, std::string_view language,
                                     const std::unordered_set<std::int64_t>& taken) {
  const languages::Names* fn_types = languages::tables().synth_fn_nodes.find(language);
  if (!fn_types || fn_types->empty() || ts_node_is_null(root)) return Json::array();
  Synth s{src, language, taken, *fn_types, Json::array(), {}};
  core::ts::Cursor cursor(root);
  s.visit(cursor.get());
  return std::move(s.out);
}

}  // namespace terrain2::structure
