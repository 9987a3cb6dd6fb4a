// A string-to-string map with the host dict's order rules (a key keeps the
// position of its first insertion and takes its last value), so a rule with
// thousands of declarations or a tag with thousands of attributes stays linear.
#pragma once
#include <string>

#include "core/json.h"
#include "core/ordered.h"

namespace pinmark {

using StrMap = core::OrderedMap<std::string, std::string>;

// The map as a JSON object of texts, in its order.
inline core::Json to_json(const StrMap& map) {
  core::Json out = core::Json::object();
  out.get_ref<core::Json::object_t&>().reserve(map.size());
  for (const auto& e : map) core::append_key(out, e.key, core::Json(e.value));
  return out;
}

}  // namespace pinmark
