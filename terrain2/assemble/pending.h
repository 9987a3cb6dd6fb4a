// Passes of the directory driver that are not built yet: call-edge
// resolution and the references table. Each stands here with the interface
// the driver calls it through and resolves nothing; building one means
// replacing its declaration here by the real header, without touching the
// order of the calls in driver.cpp.
#pragma once
#include "core/json.h"

namespace terrain2::pending {

// Would resolve every stored call, mark each handled CallRecord "resolved"
// or "ambiguous", and return the EdgeRecords. For now: no edge, no mark, so
// every call reaches the external-call table.
inline core::Json resolve_call_edges(core::Json& /*results*/) { return core::Json::array(); }

// Would resolve every stored mention into ReferenceRecords. For now: no
// reference; the mentions are consumed all the same, as the real pass does,
// so that none reaches the map.
inline core::Json resolve_references(core::Json& results) {
  if (results.is_array())
    for (core::Json& r : results)
      if (r.is_object()) r.erase("mentions");
  return core::Json::array();
}

}  // namespace terrain2::pending
