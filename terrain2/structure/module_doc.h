// A file's own summary: the module docstring of a Python file, or the block
// of comments that opens a file of any other language.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// The cleaned summary (at most DOC_MAX_CHARS characters), nullopt when the
// file has none. A null `root` gives nullopt. The comment block stops at the
// first blank row, so a definition's own doc comment below a gap stays its own.
std::optional<std::string> extract_module_doc(TSNode root, std::string_view src, std::string_view language);

}  // namespace terrain2::structure
