// Symbol rows: the line-span text and the one-line row of a node.
#pragma once
#include <string>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// KeyError for an id that is not a node, or a record without the keys read.
std::string span(const CodeIndex& index, const std::string& id);
Json brief(const CodeIndex& index, const std::string& id);

}  // namespace colloquy::index
