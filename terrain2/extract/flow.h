// Control-flow lines of one parsed file: jump statements with their whole
// text, block headers (else branches included) by their first line.
#pragma once
#include <string_view>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "languages/tables.h"
#include "terrain2/extract/layer.h"
#include "terrain2/extract/walk.h"

namespace terrain2::extract {

// FlowStatements ({start_byte, line, text}) of the subtree of `root`, in
// pre-order. Language-independent.
core::Json find_flow_statements(TSNode root, std::string_view source);

// find_flow_statements as a visitor of the shared walk (walk.h).
class FlowVisitor {
 public:
  FlowVisitor(TSNode root, std::string_view source);
  void enter(TSNode n, TSNode parent) {
    if (candidates_->contains(n)) handle(n, parent);
  }
  core::Json take() { return std::move(out_); }

 private:
  void handle(TSNode n, TSNode parent);

  const languages::Tables& t_;
  std::string_view src_;
  const SymbolSet* candidates_;
  core::Json out_ = core::Json::array();
};

}  // namespace terrain2::extract
