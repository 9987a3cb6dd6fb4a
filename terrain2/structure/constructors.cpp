/*
 * Adds Method items for constructor nodes to a structure tree that is already built. The syntax
 * tree is walked once: each node of the language's constructor type is matched by byte range to
 * the innermost item holding it and appended to that item's children. The set of taken start
 * bytes, shared with the caller, keeps a constructor from being filed twice.
 */
#include "terrain2/structure/constructors.h"

#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "languages/languages.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/declarations/docs.h"
#include "terrain2/structure/container_index.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/member_walk.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

using core::Json;
namespace mw = member_walk;

// The signature is kept only when it says more than the bare names.
bool says_more(const std::string& sig, const std::optional<std::vector<std::string>>& params) {
  // For parameters a and b the bare form is (a,b): the signature (a, b) squeezes to the same text
  // and is dropped, while (int a, int b) squeezes to (inta,intb) and is kept.
  std::string bare = "(";
  if (params) bare += core::text::join(*params, ",");
  bare += ")";
  std::string squeezed;
  for (char c : sig)
    if (c != ' ') squeezed += c;
  return squeezed != bare;
}

}  // namespace

void attach_constructors(TSNode root, std::string_view src, std::string_view language, Json& tree,
                         std::unordered_set<std::int64_t>& taken) {
  const std::string* ctor_type = languages::tables().synth_ctor_nodes.find(language);
  if (!ctor_type) return;
  // One index serves the whole walk, because the appends below go into an item's children and
  // leave the top-level list as it was.
  ContainerIndex containers(tree);
  mw::each_node(root, [&](TSNode n) {
    if (ts_node_type(n) != *ctor_type) return;
    const auto start = static_cast<std::int64_t>(ts_node_start_byte(n));
    if (taken.count(start)) return;
    Json* owner = containers.find(start, static_cast<std::int64_t>(ts_node_end_byte(n)));
    if (!owner) return;
    const TSNode name_node = mw::field(n, "name");
    // A node without a name field takes its owner's name, so under A.B it becomes A.B.B.
    const std::string name = ts_node_is_null(name_node) ? need_str(*owner, "name") : mw::node_text(name_node, src);
    Json item = new_item(14);
    item["name"] = name;
    item["qualified_name"] = need_str(*owner, "qualified_name") + "." + name;
    item["type"] = "Method";
    mw::put_span(item, n);
    item["children"] = Json::array();
    const auto params = dc::extract_parameter_names(n, src);
    if (params) {
      Json list = Json::array();
      for (const auto& p : *params) list.push_back(p);
      item["parameters"] = std::move(list);
    }
    if (const auto sig = dc::extract_signature(n, src); sig && !sig->empty() && says_more(*sig, params))
      item["signature"] = *sig;
    if (Json defaults = dc::extract_parameter_defaults(n, src, language); defaults.is_object() && !defaults.empty())
      item["param_defaults"] = std::move(defaults);
    if (const auto doc = dc::extract_doc(n, src, language); doc && !doc->empty()) item["docstring"] = *doc;
    mw::children_of(*owner).push_back(std::move(item));
    // Marked only after filing, so a constructor without an owner stays out of the set.
    taken.insert(start);
  });
}

}  // namespace terrain2::structure
