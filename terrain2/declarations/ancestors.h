// The ancestors and the earlier named siblings of a node, nearest first. A
// caller inside a walk hands in what it already holds (its path, the node's
// parent and the named children before the node), so nothing is looked up;
// without them they come from the tree. A tree-sitter parent or sibling
// lookup climbs from the root, so a walk that asks for every node would be
// quadratic in the nesting.
#pragma once
#include <span>
#include <vector>

#include <tree_sitter/api.h>
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations::decl {

class Ancestors {
 public:
  Ancestors(TSNode node, std::span<const TSNode> path) : node_(node), path_(path) {}

  // 0 is the parent, 1 the grandparent ...; a null node past the top.
  TSNode at(std::size_t k) {
    if (!path_.empty()) return k < path_.size() ? path_[path_.size() - 1 - k] : TSNode{};
    while (found_.size() <= k) {
      const TSNode from = found_.empty() ? node_ : found_.back();
      if (ts_node_is_null(from)) return from;
      found_.push_back(ts_node_parent(from));
    }
    return found_[k];
  }

 private:
  TSNode node_;
  std::span<const TSNode> path_;
  std::vector<TSNode> found_;
};

// Where a walk found a node: its parent and the parent's named children that
// come before it, in source order.
struct Place {
  TSNode parent;
  std::span<const TSNode> before;
};

// The named siblings before a node, nearest first: from a Place when one is
// given, else from the tree, each looked up once.
class EarlierSiblings {
 public:
  // An empty node's siblings come from the tree, whose rule for them differs.
  EarlierSiblings(TSNode node, const Place* place)
      : node_(node), place_(place && ts_node_start_byte(node) < ts_node_end_byte(node) ? place : nullptr) {}

  // 0 is the nearest; a null node past the first.
  TSNode at(std::size_t k) {
    if (place_) return k < place_->before.size() ? place_->before[place_->before.size() - 1 - k] : TSNode{};
    while (found_.size() <= k) {
      const TSNode from = found_.empty() ? node_ : found_.back();
      if (ts_node_is_null(from)) return from;
      found_.push_back(ts_node_prev_named_sibling(from));
    }
    return found_[k];
  }

 private:
  TSNode node_;
  const Place* place_;
  std::vector<TSNode> found_;
};

}  // namespace terrain2::declarations::decl
