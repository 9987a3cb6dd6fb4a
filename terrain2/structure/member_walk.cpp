/*
 * Helpers that fill an item in place: one hands back its children list, creating an empty one when
 * absent, the other records a syntax node's one-based lines and its byte range.
 */
#include "terrain2/structure/member_walk.h"

#include "core/errors.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure::member_walk {

// The reference leads into `owner`, so adding keys to `owner` while holding it can leave it
// dangling.
core::Json& children_of(core::Json& owner) {
  core::Json* kids = get(owner, "children");
  if (!kids) {
    owner["children"] = core::Json::array();
    return owner["children"];
  }
  if (!kids->is_array()) throw core::TypeError("'children' of a structure item must be a list");
  return *kids;
}

void put_span(core::Json& item, TSNode n) {
  item["start_line"] = static_cast<std::int64_t>(ts_node_start_point(n).row) + 1;
  item["end_line"] = static_cast<std::int64_t>(ts_node_end_point(n).row) + 1;
  item["start_byte"] = static_cast<std::int64_t>(ts_node_start_byte(n));
  item["end_byte"] = static_cast<std::int64_t>(ts_node_end_byte(n));
}

}  // namespace terrain2::structure::member_walk
