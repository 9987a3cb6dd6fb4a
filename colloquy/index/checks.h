// Shape checks of the map's tables and records: KeyError naming a missing
// required key, TypeError saying what a value should have been.
#pragma once
#include <string>
#include <string_view>

#include "core/json.h"

namespace colloquy::index {

using core::Json;

// The object or list under `key` of a table holder (null reads as missing).
const Json& object_table(const Json& holder, const char* key);
const Json& list_table(const Json& holder, const char* key);
// A record of a table, which must be an object.
const Json& record(const Json& v, const char* what);
// A required key of a record.
const Json& required(const Json& rec, const char* key);
// A record's text value (TypeError naming `what` otherwise).
const std::string& text(const Json& v, const char* what);
// Whether v is present and is the text t.
inline bool is_text(const Json* v, std::string_view t) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == t;
}

// The value under key, or nullptr.
const Json* optional(const Json& rec, const char* key);

}  // namespace colloquy::index
