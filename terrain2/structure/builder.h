// The generic structure builder: a file's nested StructureItem tree from the
// language pack's definition items and the file's syntax tree (every
// language but C++). Each item's node is looked up again by its byte range;
// the node gives the span, repairs the name and carries the metadata.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "platform/langpack/langpack.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// Definition items as the builder reads them, flat: an item's children are
// indices into `items`.
struct PackItems {
  struct Item {
    std::string kind;  // the kind's text form ("Function", "Class", ...)
    std::string name;  // possibly empty
    langpack::Span span;
    std::vector<std::uint32_t> children;
  };
  std::vector<Item> items;
  std::vector<std::uint32_t> top;
};

// The items of one extraction, kinds in their text form.
PackItems pack_items_of(const langpack::Extraction& ex);

// One StructureItem (internal form) per item of `items` that is not dropped,
// in order, with its subtree. A null `root` looks nothing up: items keep the
// pack's spans and get no metadata. `language` null matches no language.
core::Json build_structure_tree(const PackItems& pack, std::span<const std::uint32_t> items, TSNode root,
                                std::string_view src, const std::optional<std::string>& language,
                                const std::string& prefix = "");

}  // namespace terrain2::structure
