// The mention index: every text by which an answer may name a node of the
// map, or a directory of the project, to the ids that text can mean.
#pragma once
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// Keys in insertion order; each list holds an id once, node ids (table
// order) before directory ids (file order).
Grouped<std::string> build_mention_index(const CodeIndex& index, const std::vector<std::string>& file_paths);
// Over the paths of the refined map's file records.
Grouped<std::string> build_mention_index(const CodeIndex& index);

}  // namespace colloquy::index
