// The map's external library surface: the unresolved external imports, the
// library roots the project's external calls use most, and the local-intent
// imports that did not resolve.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// What the surface reads, as views into the caller's values (which outlive
// the call): every import without resolved files, in file order, and the
// kind (absent or not a text: nullopt) and name of every external-call
// entry that has a name, in table order.
struct SurfaceInputs {
  struct Import {
    std::string_view source, path;
    bool local_intent = false;
  };
  struct Call {
    std::optional<std::string_view> kind;
    std::string_view name;
  };
  std::vector<Import> unresolved;
  std::vector<Call> calls;
};

core::Json build_third_party(const SurfaceInputs& in);
// The inputs as views into JSON values (the arguments of the other form).
SurfaceInputs surface_inputs_of(const core::Json& results, const core::Json& external_calls);

// Whether an entry of this kind stays out of the library tally (its name is
// not read).
inline bool surface_skips_kind(const std::optional<std::string_view>& kind) {
  return kind && (*kind == "unresolved" || *kind == "unknown");
}

// `external_calls`: scope id -> list of external-call entries (the whole
// table or any part of it). Reads only; each of the three keys is present
// only when its list is non-empty.
core::Json build_third_party(const core::Json& results, const core::Json& external_calls);

}  // namespace terrain2::assemble
