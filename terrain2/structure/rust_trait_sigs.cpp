/*
 * For each signature node, finds the enclosing item by byte span and, if that is a trait without a
 * child of this name, builds a Method item from the node and appends it to the trait's children.
 */
#include "terrain2/structure/rust_trait_sigs.h"

#include <string>

#include "terrain2/declarations/definitions.h"
#include "terrain2/structure/container_index.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/member_walk.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace mw = member_walk;

void attach_rust_trait_sigs(TSNode root, std::string_view src, core::Json& tree) {
  ContainerIndex containers(tree);
  mw::each_node(root, [&](TSNode n) {
    if (std::string_view(ts_node_type(n)) != "function_signature_item") return;
    core::Json* owner = containers.find(ts_node_start_byte(n), ts_node_end_byte(n));
    const TSNode name_node = mw::field(n, "name");
    if (!owner || ts_node_is_null(name_node)) return;
    const core::Json* type = get(*owner, "type");
    if (!type || *type != "Trait") return;
    const std::string name = mw::node_text(name_node, src);
    core::Json& kids = mw::children_of(*owner);
    // Sees both the children the trait came with and those appended earlier in this walk, so a
    // repeated signature is filed once.
    for (const core::Json& child : kids)
      if (const core::Json* cn = get(as_item(child), "name"); cn && *cn == name) return;
    core::Json item = new_item(10);
    item["name"] = name;
    item["qualified_name"] = need_str(*owner, "qualified_name") + "." + name;
    item["type"] = "Method";
    mw::put_span(item, n);
    item["children"] = core::Json::array();
    // Without a result this code leaves "parameters" alone; an empty result still writes an empty
    // list.
    if (const auto params = dc::extract_parameter_names(n, src)) {
      core::Json list = core::Json::array();
      for (const auto& p : *params) list.push_back(p);
      item["parameters"] = std::move(list);
    }
    kids.push_back(std::move(item));
  });
}

}  // namespace terrain2::structure
