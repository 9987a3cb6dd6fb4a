// Import-like constructs that the language pack's import list misses. Each
// finder walks one file's tree and returns ImportRecord objects
// {"source", "is_wildcard"}, in document order; a language the finder does
// not serve gives an empty list without a walk.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "languages/languages.h"
#include "terrain2/declarations/layer.h"
#include "terrain2/extract/walk.h"

namespace terrain2::declarations {

// CommonJS require calls bound by a declarator or standing as a statement.
core::Json find_require_imports(TSNode root, std::string_view src, std::string_view language);
// Export statements with a from clause (re-exports).
core::Json find_reexport_imports(TSNode root, std::string_view src, std::string_view language);
// Calls that import by their called name (Ruby require, require_relative).
core::Json find_call_based_imports(TSNode root, std::string_view src, std::string_view language);
// Statements that import by node type (C# using, C/C++ include, Rust mod).
core::Json find_statement_imports(TSNode root, std::string_view src, std::string_view language);

// The four finders at once, as a visitor of the shared walk
// (extract/walk.h): take() gives the require, statement, call-based and
// re-export imports, in that order, each in pre-order.
class ImportVisitor {
 public:
  ImportVisitor(TSNode root, std::string_view src, std::string_view language);
  void enter(TSNode n, TSNode parent) {
    if (candidates_->contains(n)) handle(n, parent);
  }
  core::Json take();

 private:
  void handle(TSNode n, TSNode parent);

  std::string_view src_;
  bool want_require_, want_reexport_;
  const languages::CallImportRow* call_row_;
  const std::string* statement_node_;
  const extract::SymbolSet* candidates_;
  std::unordered_set<uint32_t> require_seen_, call_seen_;
  core::Json require_out_ = core::Json::array(), statement_out_ = core::Json::array(),
             call_out_ = core::Json::array(), reexport_out_ = core::Json::array();
};

}  // namespace terrain2::declarations
