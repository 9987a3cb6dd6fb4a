// The mention index: every text by which an answer may name a node of the
// map, or a directory of the project, to the ids that text can mean.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "colloquy/index/ordered.h"

namespace colloquy::index {

struct CodeIndex;

// Each key's list names its ids by position in `ids` (the node ids in table
// order, then the directory ids in file order), each once, in the order of
// their first addition; keys in insertion order, none empty.
struct MentionIndex {
  std::vector<std::string> ids;
  OrderedMap<std::string, std::vector<std::uint32_t>> keys;

  // The one id the text names, nullptr when it names none or several.
  const std::string* sole_id(const std::string& text) const;
};

MentionIndex build_mention_index(const CodeIndex& index, const std::vector<std::string>& file_paths);
// Over the paths of the refined map's file records.
MentionIndex build_mention_index(const CodeIndex& index);

}  // namespace colloquy::index
