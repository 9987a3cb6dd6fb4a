// Per-file extraction of the language pack: the definition items (nested by
// containment) and the import statements of one file. platform/langpack/
// CONTRACT.md states what is reported, per language, and what is not.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tree.h"

namespace langpack {

enum class Kind : std::uint8_t { Function, Method, Class, Struct, Interface, Enum, Trait, Module, Impl, Union };
inline constexpr int kKindCount = 10;

// The kind's text form ("Function", "Method", ...), the item kind the
// analyzer stores.
const char* kind_name(Kind k);

struct ProcessConfig {
  std::string language;
  bool structure = true;
  bool imports = true;
};

// Byte offsets into the parsed bytes; lines are 0-based rows.
struct Span {
  std::uint32_t start_byte = 0, end_byte = 0, start_line = 0, end_line = 0;
};

struct Definition {
  Kind kind;
  std::string name;  // possibly empty
  Span span;         // the definition node's exact span
  std::vector<std::uint32_t> children;  // indices into Extraction::items
};

struct Import {
  std::string source;  // the statement's text as written
  bool is_wildcard = false;
};

// Items are stored flat, in pre-order (a parent before its descendants, so
// every child index is larger than its parent's); `top` lists the
// top-level items. No recursion is needed to build or destroy it.
struct Extraction {
  std::vector<Definition> items;
  std::vector<std::uint32_t> top;
  std::vector<Import> imports;
};

// Raises ValueError for a name that has no grammar.
void check_language(std::string_view language);

// Parses UTF-8 text with the config's grammar and extracts from it. A
// language without extraction rules ("cpp", "css", "html") is not parsed.
Extraction process(std::string text, const ProcessConfig& config);

// Extracts from a tree the caller already parsed, so one parse serves the
// analyzer and the extraction; spans are offsets into the tree's own bytes.
// The tree's language must be the config's (ValueError otherwise).
Extraction process_tree(const core::ts::Tree& tree, const ProcessConfig& config);
// The same with `enter_all`: descends into every node, ignoring the tables
// that skip subtrees which cannot hold a definition or an import. Gives the
// same result; tests and the benchmark use it to check those tables.
Extraction process_tree(const core::ts::Tree& tree, const ProcessConfig& config, bool enter_all);

}  // namespace langpack
