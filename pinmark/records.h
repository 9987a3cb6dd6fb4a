// Reading the per-file records (elements, rules, lookups) by key, with the
// host's errors: a missing required key is a KeyError naming it, a value of
// the wrong kind a TypeError.
#pragma once
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"

namespace pinmark {

// The value under `key`, nullptr when the record has none.
inline const core::Json* record_field(const core::Json& record, std::string_view key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

inline const core::Json& need_field(const core::Json& record, std::string_view key) {
  const core::Json* v = record_field(record, key);
  if (!v) throw core::KeyError(std::string(key));
  return *v;
}

// A record's list under `key`; absent or none reads as empty.
inline const core::Json& record_list(const core::Json& record, std::string_view key) {
  static const core::Json empty = core::Json::array();
  if (!record.is_object()) throw core::TypeError("a file record must be a dict");
  const core::Json* v = record_field(record, key);
  if (!v || v->is_null()) return empty;
  if (!v->is_array()) throw core::TypeError("a record's " + std::string(key) + " must be a list");
  return *v;
}

// A required list.
inline const core::Json& need_list(const core::Json& record, std::string_view key) {
  const core::Json& v = need_field(record, key);
  if (!v.is_array()) throw core::TypeError(std::string(key) + " must be a list");
  return v;
}

// The host's truth value of a JSON-like value.
inline bool truthy(const core::Json& v) {
  switch (v.type()) {
    case core::Json::value_t::null: return false;
    case core::Json::value_t::boolean: return v.get<bool>();
    case core::Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case core::Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case core::Json::value_t::number_float: return v.get<double>() != 0;
    case core::Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case core::Json::value_t::object:
      if (core::is_tuple(v) || core::is_set(v)) return !core::tagged_items(v).empty();
      return !v.empty();
    default: return !v.empty();
  }
}

}  // namespace pinmark
