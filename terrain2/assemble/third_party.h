// The map's external library surface: the unresolved external imports, the
// library roots the project's external calls use most, and the local-intent
// imports that did not resolve.
#pragma once
#include "core/json.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// `external_calls`: scope id -> list of external-call entries (the whole
// table or any part of it). Reads only; each of the three keys is present
// only when its list is non-empty.
core::Json build_third_party(const core::Json& results, const core::Json& external_calls);

}  // namespace terrain2::assemble
