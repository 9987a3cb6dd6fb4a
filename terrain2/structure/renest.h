// Two repairs that move top-level items of a file's tree under an owner:
// renesting items whose byte range lies inside another item, and folding
// Rust impl blocks into the type they implement. Both work in place and
// requalify every moved subtree.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

// Files each top-level item under the innermost item of the whole tree that
// contains it (bounds inclusive, an identical span is not containment),
// smallest items first; then sorts every children list by start_byte.
void renest_contained_items(core::Json& structure_tree);

// Folds each top-level impl item (_impl set) into the first top-level
// non-impl, non-callable item of its name: members appended and
// requalified, bases merged without repeats, the impl removed. Returns the
// qualified names of the impls without such a host (one per name).
std::vector<std::string> merge_rust_impls(core::Json& structure_tree);

}  // namespace terrain2::structure
