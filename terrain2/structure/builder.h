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

#include "core/depth.h"
#include "core/errors.h"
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

// A language pack's definition item held in any tree view (an object with a
// kind, a name or none, a span and children), added to `pack` with its
// subtree, read in that order; its index.
template <class Tree>
std::uint32_t add_pack_item(PackItems& pack, const typename Tree::Value& obj) {
  core::DepthGuard guard;
  const auto id = static_cast<std::uint32_t>(pack.items.size());
  pack.items.emplace_back();
  {
    PackItems::Item& it = pack.items.back();
    it.kind = Tree::shown(Tree::member(obj, "kind"));
    const typename Tree::Value name = Tree::member(obj, "name");
    it.name = Tree::is_none(name) ? std::string() : Tree::name_of(Tree::key_of(name), "name");
    const typename Tree::Value span = Tree::member(obj, "span");
    const auto bound = [&](const char* key) {
      const std::int64_t n = Tree::whole(Tree::member(span, key), key);
      if (n < 0 || n > UINT32_MAX) throw core::OverflowError(std::string(key) + " out of range");
      return static_cast<std::uint32_t>(n);
    };
    it.span.start_byte = bound("start_byte");
    it.span.end_byte = bound("end_byte");
    it.span.start_line = bound("start_line");
    it.span.end_line = bound("end_line");
  }
  std::vector<std::uint32_t> kids;
  Tree::each(Tree::member(obj, "children"),
             [&](const typename Tree::Value& c) { kids.push_back(add_pack_item<Tree>(pack, c)); });
  pack.items[id].children = std::move(kids);
  return id;
}

// One StructureItem (internal form) per item of `items` that is not dropped,
// in order, with its subtree. A null `root` looks nothing up: items keep the
// pack's spans and get no metadata. `language` null matches no language.
core::Json build_structure_tree(const PackItems& pack, std::span<const std::uint32_t> items, TSNode root,
                                std::string_view src, const std::optional<std::string>& language,
                                const std::string& prefix = "");

}  // namespace terrain2::structure
