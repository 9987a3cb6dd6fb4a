// The facts of a file (calls, mentions, bindings, field writes, flow lines
// and, for Python, CSS rules held in string literals) attributed to the
// scopes of its tagged structure tree.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/declarations/imports.h"
#include "terrain2/declarations/synth.h"
#include "terrain2/extract/css.h"
#include "terrain2/structure/function_exprs.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

struct ScopeFactsResult {
  core::Json calls = core::Json::array();        // stored CallRecords
  core::Json mentions = core::Json::array();     // mentions with their scope
  core::Json scope_defs = core::Json::object();  // scope key -> name -> [DefEntry]
  core::Json scope_flow = core::Json::object();  // scope key -> [FlowLine], sorted and capped
};

// The raw facts of one walk over the file's tree: calls, assignments, flow
// lines and, for Python, the stylesheets in string literals, each in
// pre-order.
struct WalkedFacts {
  core::Json calls = core::Json::array();
  core::Json assigns = core::Json::array();
  core::Json flows = core::Json::array();
  std::vector<ex::EmbeddedStylesheet> sheets;
};

// One shared walk collects the facts; the other passes that look at every
// node (the type and function-expression synthesis, the import finders)
// ride along.
struct WalkRiders {
  dc::TypeSynthVisitor& types;
  st::FunctionExprVisitor& exprs;
  dc::ImportVisitor& imports;
};
WalkedFacts walk_facts(TSNode root, std::string_view src, std::string_view language, WalkRiders riders);

// `walked` are the file's walked facts; `flat` is the tagged tree's flat list (the only items seen as scopes),
// `line_indents[n - 1]` the indent of line n, `text` the decoded file.
// For Python the CssRule items are appended to `tree`.
ScopeFactsResult per_scope_facts(WalkedFacts walked, TSNode root, std::string_view src, std::string_view language,
                                 core::Json& tree,
                                 const std::vector<core::Json*>& flat,
                                 const std::vector<std::int64_t>& line_indents, std::string_view text);

}  // namespace terrain2::filepass
