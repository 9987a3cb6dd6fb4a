// The class tree around one type: its direct bases, its whole ancestry
// (breadth first, nearest first) and its direct subclasses with the method
// names each overrides.
#pragma once
#include <set>
#include <string>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The labels of a class's function children, constructors included
// (`_method_names`); sorted by code point.
std::set<std::string> method_names(const CodeIndex& index, const std::string& class_id);

// The answer of `get_hierarchy`: the no-match or ambiguity answer of the
// resolver, or the hierarchy record.
Json get_hierarchy(const CodeIndex& index, const std::string& name_or_id);

}  // namespace colloquy::index
