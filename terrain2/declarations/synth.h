// Structure items for the type definitions the language pack leaves out: C
// structs, enums, unions and typedefs, C and C++ macros, Go type
// specifications, Java and C# records, TypeScript/TSX and Rust type aliases.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>

#include <tree_sitter/api.h>

#include "core/json.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

// One pre-order pass over the file's tree from `root`; a flat list (a Json
// array) of new items, outer definitions before the ones inside them. A
// definition whose start byte is in `taken_start_bytes` (the items the
// structure tree already holds) makes no item, but what is nested in it is
// still found. Each item: name, qualified_name, type, start_line, end_line,
// start_byte, end_byte, children (empty), then, when found, fields, extends
// (Go only) and docstring.
core::Json synthesize_type_structures(TSNode root, std::string_view src, std::string_view language,
                                      const std::unordered_set<std::int64_t>& taken_start_bytes);

// synthesize_type_structures as a visitor of the shared walk
// (extract/walk.h); `taken_start_bytes` must outlive it.
class TypeSynthVisitor {
 public:
  TypeSynthVisitor(std::string_view src, std::string_view language,
                   const std::unordered_set<std::int64_t>& taken_start_bytes);
  ~TypeSynthVisitor();
  TypeSynthVisitor(const TypeSynthVisitor&) = delete;
  TypeSynthVisitor& operator=(const TypeSynthVisitor&) = delete;
  void enter(TSNode n, TSNode parent) {
    if (state_) visit(n, parent);
  }
  core::Json take();

 private:
  struct State;
  void visit(TSNode n, TSNode parent);
  // Null for a language without any such definition: nothing is looked at.
  std::unique_ptr<State> state_;
};

}  // namespace terrain2::declarations
