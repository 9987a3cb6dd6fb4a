// Reading FileRecords and their items by key for the cross-file passes.
// A required key that is missing raises KeyError naming the key; a value of
// the wrong JSON type raises TypeError; an optional key that is absent or
// null reads as empty.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// ---- scope definitions held packed between the passes that read them ----

// Packs each scope's entry of the record's `_scope_defs` in place, but the
// module scope's, which the passes read throughout.
void pack_scope_defs(core::Json& record);
// Makes each scope's entry plain again, in place.
void unpack_scope_defs(core::Json& record);
// A scope's entry as a reader takes it: `v` itself, or its plain form held
// in `held`.
const core::Json& plain_scope(const core::Json& v, core::Json& held);
// The record's `structure` as a reader takes it (nullptr when absent): the
// value itself, or its plain form held in `held` while the record keeps it
// packed.
const core::Json* plain_structure(const core::Json& record, core::Json& held);

// The record's packed scope entries as their names alone, each under null,
// while the object lives (an entry that is not a map is made plain whole,
// so a reader reports it as it would): what the per-record steps read of a
// scope other than the module's. Then the packed forms go back. The steps
// may take other keys out of the record but leave `_scope_defs` as it is.
class ScopeNames {
 public:
  explicit ScopeNames(core::Json& record);
  ~ScopeNames() { restore(); }
  ScopeNames(const ScopeNames&) = delete;
  ScopeNames& operator=(const ScopeNames&) = delete;

 private:
  void restore() noexcept;

  core::Json& record_;
  std::vector<std::pair<std::size_t, core::Json>> packed_;  // (position in `_scope_defs`, packed entry)
};

}  // namespace terrain2::resolve::records
