// The facts of a file (calls, mentions, bindings, field writes, flow lines
// and, for Python, CSS rules held in string literals) attributed to the
// scopes of its tagged structure tree.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

struct ScopeFactsResult {
  core::Json calls = core::Json::array();        // stored CallRecords
  core::Json mentions = core::Json::array();     // mentions with their scope
  core::Json scope_defs = core::Json::object();  // scope key -> name -> [DefEntry]
  core::Json scope_flow = core::Json::object();  // scope key -> [FlowLine], sorted and capped
};

// `flat` is the tagged tree's flat list (the only items seen as scopes),
// `line_indents[n - 1]` the indent of line n, `text` the decoded file.
// For Python the CssRule items are appended to `tree`.
ScopeFactsResult per_scope_facts(TSNode root, std::string_view src, std::string_view language, core::Json& tree,
                                 const std::vector<core::Json*>& flat,
                                 const std::vector<std::int64_t>& line_indents, std::string_view text);

}  // namespace terrain2::filepass
