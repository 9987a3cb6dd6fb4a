// Unique-id tags of qualified names: "#" and the item kind, and for the
// callables of the overloading languages a short hash of the signature (or
// the arity), appended to every component of every qualified name of a
// file's tree, so that overloads and same-named items of different kinds
// get distinct ids.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/ordered.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// The kinds a structure item can have; only a "#" followed by one of them
// (plus its hash or arity) is a tag, so "#secret" or "r#type" in a name is
// source text, not a tag.
bool is_item_kind(std::string_view kind);

// The item's tag: "#Kind", "#Kind$hhhhhh" or "#Kind<arity>".
std::string uid_tag(const core::Json& item, std::string_view language);

// Untagged qualified name -> tagged one, in visiting order; a repeated name
// keeps its first place and takes the last value.
using UidMap = core::OrderedMap<std::string, std::string>;
// The map as a JSON object, in its order.
core::Json uid_map_json(const UidMap& map);

// Tags every qualified_name of the tree in place; returns the mapping.
UidMap tag_qualified_names(core::Json& structure_tree, std::string_view language);

// The text with every unique-id tag removed.
std::string strip_uid_tags(std::string_view name);

}  // namespace terrain2::structure
