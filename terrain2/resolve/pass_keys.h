// The fields of a FileRecord (and of its structure items) that each pass of
// cross-file resolution reads: a caller holding records in another form
// hands over only these.
#pragma once
#include <initializer_list>

#include "terrain2/resolve/layer.h"

namespace terrain2::resolve::pass_keys {

using Keys = std::initializer_list<const char*>;

// The symbol tables (and the C++ out-of-line owners they associate).
inline constexpr Keys kSymbols = {"path", "language", "structure", "imports", "_static_fns", "_impl_types"};
// Import evidence: module aliases and name bindings.
inline constexpr Keys kEvidence = {"path", "language", "imports"};
inline constexpr Keys kAncestry = {"path", "language", "structure", "_scope_defs", "_impl_types"};
inline constexpr Keys kInheritance = {"path",        "language",    "structure",  "imports",
                                      "_static_fns", "_impl_types", "_scope_defs"};
// The typed locals.
inline constexpr Keys kInstance = {"path", "language", "_scope_defs", "_recv_scopes"};
// The call tables bundle and the references.
inline constexpr Keys kCallTables = {"path",        "language",     "structure",   "imports",
                                     "_scope_defs", "_recv_scopes", "_static_fns", "_impl_types"};
// The call edges: the tables' keys and the calls.
inline constexpr Keys kCallEdges = {"path",         "language",    "structure",   "imports", "_scope_defs",
                                    "_recv_scopes", "_static_fns", "_impl_types", "calls"};
// The whole-set tables of the incremental step, beside the structure (cut to
// kItem) and the module scope of `_scope_defs`.
inline constexpr Keys kWholeSet = {"path", "language", "imports", "_static_fns", "_impl_types"};
// What the whole-set tables read of a structure item.
inline constexpr Keys kItem = {"qualified_name", "type", "name"};

}  // namespace terrain2::resolve::pass_keys
