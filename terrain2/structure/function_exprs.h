// Items for anonymous function expressions bound to a name (const f =
// function () {}, obj.h = ..., setTimeout(function () {}) ...), which the
// language pack does not report. Expressions that already have an item are
// left alone; unbound ones get none.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/extract/walk.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// One "Function" item per bound expression, in pre-order document order,
// each at the top level with its bare name as qualified name. An expression
// whose start byte is in `taken` makes no item (its subtree is still
// examined).
core::Json synthesize_function_expressions(TSNode root, std::string_view src, std::string_view language,
                                           const std::unordered_set<std::int64_t>& taken);

// synthesize_function_expressions as a visitor of the shared walk
// (extract/walk.h); `taken` must outlive it.
class FunctionExprVisitor {
 public:
  FunctionExprVisitor(TSNode root, std::string_view src, std::string_view language,
                      const std::unordered_set<std::int64_t>& taken);
  void enter(TSNode n, TSNode /*parent*/) {
    if (candidates_->contains(n) && !taken_.count(ts_node_start_byte(n))) make(n);
    path_.push_back(n);
  }
  void leave(TSNode /*n*/) { path_.pop_back(); }
  core::Json take() { return std::move(out_); }

 private:
  void make(TSNode n);

  std::string_view src_;
  std::string_view language_;
  const std::unordered_set<std::int64_t>& taken_;
  const extract::SymbolSet* candidates_;
  // The walk's path from the root to the current node's parent, so binding
  // names are read without climbing the tree again.
  std::vector<TSNode> path_;
  core::Json out_ = core::Json::array();
};

}  // namespace terrain2::structure
