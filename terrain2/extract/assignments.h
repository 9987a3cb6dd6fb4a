// Assignments and declarations of one parsed file: the simple names each
// statement binds, the value text and its kind, and writes to a field of
// the current instance. Driven by the assignment tables of `languages`.
//
// Functions take the file's source bytes and raw nodes; a null TSNode stands
// for "none".
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "languages/languages.h"
#include "terrain2/extract/layer.h"
#include "terrain2/extract/walk.h"

namespace terrain2::extract {

// The AssignmentRecords of the subtree of `root`, in pre-order.
core::Json find_assignments(std::string_view src, TSNode root, std::string_view language);

// find_assignments as a visitor of the shared walk (walk.h). A Go method's
// receiver name holds for the method's subtree.
class AssignVisitor {
 public:
  AssignVisitor(TSNode root, std::string_view src, std::string_view language);
  void enter(TSNode n, TSNode parent) {
    if (cpp_ || candidates_->contains(n)) handle(n, parent);
  }
  void leave(TSNode n) {
    if (!receivers_.empty() && receivers_.back().first == n.id) receivers_.pop_back();
  }
  core::Json take() { return std::move(out_); }

 private:
  void handle(TSNode n, TSNode parent);
  void assignment(TSNode n, TSNode parent, const std::optional<std::string>& recv);
  void default_construction(TSNode n);
  void match_case(TSNode n);

  std::string_view src_;
  std::string_view language_;
  bool python_, cpp_;
  const languages::Tables& tables_;
  const languages::ReceiverMethod* recv_spec_;
  const SymbolSet* candidates_;
  // (method node, receiver variable) of the methods the walk is inside.
  std::vector<std::pair<const void*, std::optional<std::string>>> receivers_;
  core::Json out_ = core::Json::array();
};

// (target, value) of an assignment or declaration node; either may be null.
struct AssignParts {
  TSNode target{};
  TSNode value{};
};
AssignParts assign_parts(TSNode n);

// The node that carries a value's meaning, past value lists of one element
// and type assertions (at most 8 steps); null for null.
TSNode rhs_unwrap(TSNode value);
// "call", "name", "attribute", "subscript", "literal", "expr" or "unknown".
std::string_view rhs_kind(TSNode value);

// The names a Python case pattern captures, in source order, repeats kept.
std::vector<std::string> match_case_capture_names(std::string_view src, TSNode pattern);

// The bare field name when `target` writes a field of the current instance.
std::optional<std::string> self_field_write(std::string_view src, TSNode target, std::string_view language,
                                            const std::optional<std::string>& recv);

// The base type name and the variable name of a Go method's receiver clause.
struct ReceiverName {
  std::optional<std::string> type_name;
  std::optional<std::string> var_name;
};
ReceiverName receiver_type_name(std::string_view src, TSNode recv_node);

// The simple names an assignment target binds, in source order, repeats kept.
std::vector<std::string> simple_target_names(std::string_view src, TSNode target);

}  // namespace terrain2::extract
