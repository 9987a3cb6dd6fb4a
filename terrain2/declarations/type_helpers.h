// Child helpers shared by the type shapes and the type-item synthesis, over
// the cursor iteration of nodes.h.
#pragma once
#include <string_view>

#include "terrain2/declarations/nodes.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations::typeshape {

inline bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// visit(child) for each named child in order (none for a null node); a
// false return stops.
template <class Visit>
void each_named_child(TSNode n, Visit&& visit) {
  decl::any_named_child(n, [&](TSNode c) { return !visit(c); });
}

// The first named child that satisfies pred, or a null node.
template <class Pred>
TSNode first_named_child(TSNode n, Pred&& pred) {
  TSNode found{};
  decl::any_named_child(n, [&](TSNode c) {
    if (!pred(c)) return false;
    found = c;
    return true;
  });
  return found;
}

// A body of a type definition: a declaration list of any kind, or an
// enumerator list.
inline bool is_body_type(std::string_view type) {
  return contains(type, "declaration_list") || type == "enumerator_list";
}

}  // namespace terrain2::declarations::typeshape
