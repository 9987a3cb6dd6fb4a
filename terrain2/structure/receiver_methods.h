// Go methods filed under the type their receiver names («func (s *Server)
// Start()» becomes the child "Server.Start" of the item Server, with the
// receiver variable in "_recv"). Only top-level items of the file take part;
// a method on a type of another file stays where it is.
#pragma once
#include <string_view>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// Changes `tree` (the file's top-level list) in place; nothing at all for a
// language without receiver-declared methods. Owners are the top-level
// non-callable items with a children list, a later one of a name winning.
void attach_receiver_methods(TSNode root, std::string_view src, std::string_view language, core::Json& tree);

}  // namespace terrain2::structure
