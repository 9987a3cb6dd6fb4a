// Call sites of one parsed file, in raw form: the callee as the dotted names
// written at the call, the call's position, the dropped-receiver mark and
// the capped argument text. Nothing is resolved here.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "languages/languages.h"
#include "terrain2/extract/layer.h"
#include "terrain2/extract/walk.h"

namespace terrain2::extract {

// CallRecords ({callee_path, start_byte, line[, recv_dropped][, args]}) of
// the subtree of `root`, in pre-order. `source` is the tree's source bytes.
core::Json find_calls(TSNode root, std::string_view source, std::string_view language);

// find_calls as a visitor of the shared walk (walk.h): the records of the
// nodes it has entered, in the order entered.
class CallVisitor {
 public:
  CallVisitor(TSNode root, std::string_view source, std::string_view language);
  // False when the language has no call nodes: nothing is ever recorded.
  bool active() const { return call_type_ || ctor_types_; }
  void enter(TSNode n, TSNode parent) {
    if (candidates_->contains(n)) handle(n, parent);
  }
  core::Json take() { return std::move(calls_); }

 private:
  void handle(TSNode n, TSNode parent);
  void call_node(TSNode n, TSNode parent);

  const languages::Tables& t_;
  std::string_view src_;
  const std::string* call_type_;
  const languages::Names* ctor_types_;
  bool ruby_, cpp_;
  const SymbolSet* candidates_;
  core::Json calls_ = core::Json::array();
};

// The name-part leaves that spell the callee under `node`, in source order.
// With `dropped_out`, the type of each opaque subtree skipped before the
// first name part is appended to it. `root` exempts `node` from the opaque
// test.
std::vector<TSNode> collect_identifier_nodes(TSNode node, bool root = true,
                                             std::vector<std::string>* dropped_out = nullptr);

// The call's argument expressions, white space collapsed, joined and
// capped; nullopt when there is no container or the text is empty.
std::optional<std::string> call_args_text(TSNode call_node, std::string_view source);

// A C++ declaration of a plain user type with a bare name and no
// initializer (`Widget w;`). The node's own type is not tested.
bool cpp_default_ctor(TSNode n);

}  // namespace terrain2::extract
