// Doc summaries: a Python docstring, or the comment block directly above a
// definition in every other language, cut down to its first paragraph on one
// line (at most DOC_MAX_CHARS characters).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "terrain2/declarations/ancestors.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

// The raw text of the bare string that opens a body (or a module), prefix
// letters and quotes included.
std::optional<std::string> leading_string(TSNode container, std::string_view src);

// Raw docstring or comment text -> its summary; nullopt when nothing is left.
std::optional<std::string> clean_doc_text(std::string_view text);

// The definition's doc summary. "python" reads the docstring; any other
// language (the empty name included) the comments above the node.
// `place` (when not null) gives the node's earlier named siblings.
std::optional<std::string> extract_doc(TSNode node, std::string_view src, std::string_view language,
                                       const decl::Place* place = nullptr);

}  // namespace terrain2::declarations
