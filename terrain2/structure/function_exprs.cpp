/*
 * Makes items for function expressions that have none yet, naming each from its own name field or,
 * failing that, from the syntax that binds it. synthesize_function_expressions gives an empty list
 * at once for a language with no listed node types; otherwise it runs a FunctionExprVisitor
 * through the shared walk and takes its list. The visitor calls make before it pushes the node on
 * path_, so make finds only the node's ancestors there.
 */
#include "terrain2/structure/function_exprs.h"

#include <optional>
#include <string>
#include <vector>

#include "core/depth.h"
#include "core/text.h"
#include "core/tree.h"
#include "languages/languages.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

using core::Json;

// Parameters a and b give "(a,b)", so the signature "(a, b)" adds nothing, while "(a, b = 1)"
// squeezes to "(a,b=1)" and is kept. Only the space character is dropped: a tab or line break
// counts as a difference. Absent params compare as "()".
bool signature_says_more(const std::string& sig, const std::optional<std::vector<std::string>>& params) {
  std::string bare = "(";
  if (params) bare += core::text::join(*params, ",");
  bare += ")";
  std::string squeezed;
  for (char c : sig)
    if (c != ' ') squeezed += c;
  return squeezed != bare;
}

}  // namespace

FunctionExprVisitor::FunctionExprVisitor(TSNode root, std::string_view src, std::string_view language,
                                         const std::unordered_set<std::int64_t>& taken)
    : src_(src), language_(language), taken_(taken) {
  const languages::Names* fn_types = languages::tables().synth_fn_nodes.find(language);
  // With no entry for the language, fn_types is null and the predicate accepts no type, so the
  // visitor makes nothing. The pointer is kept, so the returned set must outlive the visitor.
  candidates_ = &extract::symbol_set(ts_node_is_null(root) ? nullptr : ts_node_language(root),
                                     std::string("function expressions:").append(language),
                                     [fn_types](std::string_view type) { return fn_types && fn_types->contains(type); });
}

void FunctionExprVisitor::make(TSNode n) {
  std::optional<std::string> name;
  const TSNode own = core::ts::field(n, "name");
  if (!ts_node_is_null(own)) name = core::ts::node_text(src_, own);
  else name = dc::infer_binding_name(n, src_, path_);
  if (!name || name->empty()) return;
  // Nine keys are set in every item and three more may follow, so 12 holds them all without the
  // map growing.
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
  const auto params = dc::extract_parameter_names(n, src_);
  // An empty parameter list is still written, as []; the key is left out only when extraction
  // returned nothing.
  if (params) {
    Json names = Json::array();
    for (const auto& p : *params) names.push_back(p);
    item["parameters"] = std::move(names);
  }
  const auto sig = dc::extract_signature(n, src_);
  if (sig && !sig->empty() && signature_says_more(*sig, params)) item["signature"] = *sig;
  Json defaults = dc::extract_parameter_defaults(n, src_, language_);
  if (defaults.is_object() && !defaults.empty()) item["param_defaults"] = std::move(defaults);
  out_.push_back(std::move(item));
}

Json synthesize_function_expressions(TSNode root, std::string_view src, std::string_view language,
                                     const std::unordered_set<std::int64_t>& taken) {
  const languages::Names* fn_types = languages::tables().synth_fn_nodes.find(language);
  if (!fn_types || fn_types->empty() || ts_node_is_null(root)) return Json::array();
  FunctionExprVisitor exprs(root, src, language, taken);
  extract::shared_walk(root, TSNode{}, exprs);
  return exprs.take();
}

}  // namespace terrain2::structure
