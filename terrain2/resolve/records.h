// Reading FileRecords and their items by key for the cross-file passes.
// A required key that is missing raises KeyError naming the key; a value of
// the wrong JSON type raises TypeError; an optional key that is absent or
// null reads as empty.
#pragma once
#include <string>
#include <string_view>

#include "core/json.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve::records {

// The value under a required key.
const core::Json& need(const core::Json& obj, const char* key);
// The value under a key, or nullptr when absent.
const core::Json* get(const core::Json& obj, const char* key);
// The text under a required key.
const std::string& need_str(const core::Json& obj, const char* key);
// A value that must be text (`what` names it in the error).
const std::string& as_str(const core::Json& v, const char* what);
// An integer value.
std::int64_t as_int(const core::Json& v, const char* what);
// The items of a list value; null or nullptr reads as an empty list.
const core::Json& list_or_empty(const core::Json* v, const char* what);
// The entries of a map value; null or nullptr reads as an empty map.
const core::Json& map_or_empty(const core::Json* v, const char* what);
// The host's truth value of a JSON value.
bool truthy(const core::Json& v);

// The id's path part ends right before "::": whether `id` lies in `path`.
inline bool in_file(std::string_view id, std::string_view path) {
  return id.size() >= path.size() + 2 && id.compare(0, path.size(), path) == 0 &&
         id.compare(path.size(), 2, "::") == 0;
}

// The text with every unique-id tag removed.
std::string untagged(std::string_view s);

}  // namespace terrain2::resolve::records
