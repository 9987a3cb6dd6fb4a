// Reader and writer methods that Ruby's attr_accessor, attr_reader and
// attr_writer calls define at run time, filed as Method items under the
// class or module holding the call.
#pragma once
#include <string_view>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// Appends the accessors of every such call outside function bodies to the
// innermost containing item, skipping names its children already have.
void attach_ruby_accessors(TSNode root, std::string_view src, core::Json& tree);

}  // namespace terrain2::structure
