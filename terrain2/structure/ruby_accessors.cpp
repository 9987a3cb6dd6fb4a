/*
 * Visits every call node, keeps those whose method name is in the accessor table, and adds one
 * item per generated method to the item enclosing the call. The owner's child names are collected
 * anew for each call, so accessors added by an earlier call count as taken.
 */
#include "terrain2/structure/ruby_accessors.h"

#include <string>
#include <unordered_set>

#include "terrain2/constants.h"
#include "terrain2/structure/container_index.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/member_walk.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

using core::Json;
namespace mw = member_walk;

const RubyAccessor* accessor_call(std::string_view method) {
  for (const RubyAccessor& a : RUBY_ACCESSOR_CALLS())
    if (a.call == method) return &a;
  return nullptr;
}

bool is_function_kind(const Json& item) {
  const Json* t = get(item, "type");
  if (!t || !t->is_string()) return false;
  for (std::string_view k : FUNCTION_KINDS)
    if (t->get_ref<const std::string&>() == k) return true;
  return false;
}

}  // namespace

void attach_ruby_accessors(TSNode root, std::string_view src, Json& tree) {
  ContainerIndex containers(tree);
  mw::each_node(root, [&](TSNode n) {
    if (std::string_view(ts_node_type(n)) != "call") return;
    const TSNode method = mw::field(n, "method");
    if (ts_node_is_null(method)) return;
    const RubyAccessor* acc = accessor_call(mw::node_text(method, src));
    if (!acc) return;
    Json* owner = containers.find(ts_node_start_byte(n), ts_node_end_byte(n));
    const TSNode args = mw::field(n, "arguments");
    // A call outside every item has no owner, and one in a method body has a callable as its
    // innermost container; neither adds anything.
    if (!owner || is_function_kind(*owner) || ts_node_is_null(args)) return;
    std::unordered_set<std::string> existing;
    if (const Json* kids = get(*owner, "children"); kids && kids->is_array())
      for (const Json& child : *kids)
        if (const Json* cn = get(as_item(child), "name"); cn && cn->is_string())
          existing.insert(cn->get<std::string>());
    const std::uint32_t count = ts_node_named_child_count(args);
    for (std::uint32_t i = 0; i < count; ++i) {
      const TSNode sym = ts_node_named_child(args, i);
      if (std::string_view(ts_node_type(sym)) != "simple_symbol") continue;
      std::string attr = mw::node_text(sym, src);
      // ":name" becomes "name"; text made of colons alone is erased completely and skipped.
      attr.erase(0, attr.find_first_not_of(':') == std::string::npos ? attr.size() : attr.find_first_not_of(':'));
      if (attr.empty()) continue;
      std::string names[2];
      int k = 0;
      if (acc->reader) names[k++] = attr;
      if (acc->writer) names[k++] = attr + "=";
      // With both flags set, ":name" gives "name" and then "name=". Each is checked separately, so
      // an existing reader holds back only the reader.
      for (int j = 0; j < k; ++j) {
        if (!existing.insert(names[j]).second) continue;
        Json item = new_item(10);
        item["name"] = names[j];
        item["qualified_name"] = need_str(*owner, "qualified_name") + "." + names[j];
        item["type"] = "Method";
        item["name_inferred"] = true;
        // The span is the symbol's, not the call's: several symbols in one call get separate
        // positions, while the reader and writer of one symbol share theirs.
        mw::put_span(item, sym);
        item["children"] = Json::array();
        mw::children_of(*owner).push_back(std::move(item));
      }
    }
  });
}

}  // namespace terrain2::structure
