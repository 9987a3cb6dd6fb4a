// The dynamic-dispatch tier of the index: which methods override which, and
// the calls of a base method that may land on an override at run time
// (possible, not proven; the proven tables are never changed here).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// A base method with more callers or more overrides than this is a hub.
inline constexpr std::size_t DISPATCH_HUB_MAX = 25;

// Labels that never take part in overriding (`_CTOR_LABELS`).
bool is_ctor_label(std::string_view label);

// The declared methods of a class (`_methods_of`): label -> method id, a
// label keeping its first place and the id of its last child.
OrderedMap<std::string, HeldText> methods_of(const CodeIndex& index, const std::string& class_id);

// The override scan and the expansion: fills `overridden_by`,
// `dispatch_bases_of`, `dispatch_hubs`, `dispatch_callers_of` and
// `dispatch_callees_of`, and appends each CandidateEdge to the core's
// "candidate_edges" list, indexed in `candidates_by_caller` and
// `candidate_callers_of`. Runs once, after `children_of`.
void expand_dispatch(CodeIndex& index);

}  // namespace colloquy::index
