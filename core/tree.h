// Syntax trees: a parsed tree that owns its source bytes, and node helpers.
// Walks inside C++ use raw TSNode values with cursors and pass the parent
// down; `Node` pairs a TSNode with the tree that keeps it valid.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/api.h"

namespace core::ts {

class CORE_API Tree {
 public:
  Tree(TSTree* tree, std::string source, std::string language);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  TSNode root() const;
  const std::string& source() const { return source_; }
  const std::string& language() const { return language_; }
  const TSTree* raw() const { return tree_; }

 private:
  TSTree* tree_;
  std::string source_;
  std::string language_;
};
using TreePtr = std::shared_ptr<const Tree>;

// Parses `source` with a grammar; `language` is the name the tree carries.
TreePtr parse(const TSLanguage* grammar, std::string source, std::string language);

// A node together with the tree that owns it.
struct CORE_API Node {
  TreePtr tree;
  TSNode raw;
  bool operator==(const Node& o) const;
};

// Node operations. They are exported wrappers over the tree-sitter core,
// whose own symbols stay inside the shared library.
bool is_null(TSNode n);
bool same(TSNode a, TSNode b);
std::string_view type(TSNode n);
bool is_named(TSNode n);
bool is_missing(TSNode n);
bool is_error(TSNode n);
bool has_error(TSNode n);
uint32_t start_byte(TSNode n);
uint32_t end_byte(TSNode n);
TSPoint start_point(TSNode n);
TSPoint end_point(TSNode n);
// 1-based start and end lines.
unsigned start_line(TSNode n);
unsigned end_line(TSNode n);
uint32_t child_count(TSNode n);
uint32_t named_child_count(TSNode n);
TSNode child(TSNode n, uint32_t i);
TSNode named_child(TSNode n, uint32_t i);
TSNode parent(TSNode n);
TSNode prev_sibling(TSNode n);
TSNode next_sibling(TSNode n);
TSNode prev_named_sibling(TSNode n);
TSNode next_named_sibling(TSNode n);
TSNode descendant_for_byte_range(TSNode n, uint32_t start, uint32_t end);
TSNode child_by_field(TSNode n, std::string_view field);  // null node when absent
std::vector<TSNode> children(TSNode n);
std::vector<TSNode> named_children(TSNode n);

// Node bytes and their text (UTF-8, U+FFFD for bad sequences).
std::string_view node_bytes(std::string_view source, TSNode n);
std::string node_text(std::string_view source, TSNode n);

}  // namespace core::ts
