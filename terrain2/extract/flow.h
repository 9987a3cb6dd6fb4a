// Control-flow lines of one parsed file: jump statements with their whole
// text, block headers by their first line.
#pragma once
#include <string_view>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

// FlowStatements ({start_byte, line, text}) of the subtree of `root`, in
// pre-order. Language-independent.
core::Json find_flow_statements(TSNode root, std::string_view source);

}  // namespace terrain2::extract
