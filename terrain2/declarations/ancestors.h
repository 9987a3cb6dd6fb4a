// The ancestors of a node, nearest first. A caller inside a walk hands in
// its path (root first, down to the node's parent) so nothing is looked up;
// without one the parents come from the tree, each once.
#pragma once
#include <span>
#include <vector>

#include <tree_sitter/api.h>

namespace terrain2::decl {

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

}  // namespace terrain2::decl
