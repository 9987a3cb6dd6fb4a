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
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

// CallRecords ({callee_path, start_byte, line[, recv_dropped][, args]}) of
// the subtree of `root`, in pre-order. `source` is the tree's source bytes.
core::Json find_calls(TSNode root, std::string_view source, std::string_view language);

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
