/*
 * Gives the cross-file passes checked access to record fields, and switches scope definitions
 * between packed and plain form. The readers return references into the record or to shared empty
 * values, so a caller must keep the record alive and unchanged while using them. Packing works in
 * place on `_scope_defs`; a reader that meets a packed value unpacks it into storage of its
 * caller, and a guard object can reduce packed scopes to their names for a while.
 */
#include "terrain2/resolve/records.h"

#include "core/errors.h"
#include "core/packed.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve::records {

namespace {
// Tuples and sets are tested before the JSON type, since they can be stored as objects and would
// then be reported as "dict".
const char* type_name(const core::Json& v) {
  if (core::is_tuple(v)) return "tuple";
  if (core::is_set(v)) return "set";
  switch (v.type()) {
    case core::Json::value_t::null: return "NoneType";
    case core::Json::value_t::boolean: return "bool";
    case core::Json::value_t::number_integer:
    case core::Json::value_t::number_unsigned: return "int";
    case core::Json::value_t::number_float: return "float";
    case core::Json::value_t::string: return "str";
    case core::Json::value_t::array: return "list";
    case core::Json::value_t::object: return "dict";
    default: return "value";
  }
}

bool is_plain_object(const core::Json& v) { return v.is_object() && !core::is_tuple(v) && !core::is_set(v); }
}  // namespace

// A key present with null gives a pointer to that null, not nullptr, so need() accepts it and a
// type check after it raises.
const core::Json* get(const core::Json& obj, const char* key) {
  if (!is_plain_object(obj))
    throw core::TypeError(std::string("a record must be a dict, not ") + type_name(obj));
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const core::Json& need(const core::Json& obj, const char* key) {
  const core::Json* v = get(obj, key);
  if (!v) throw core::KeyError(key);
  return *v;
}

const std::string& as_str(const core::Json& v, const char* what) {
  if (!v.is_string()) throw core::TypeError(std::string(what) + " must be str, not " + type_name(v));
  return v.get_ref<const std::string&>();
}

const std::string& need_str(const core::Json& obj, const char* key) { return as_str(need(obj, key), key); }

std::int64_t as_int(const core::Json& v, const char* what) {
  if (v.is_number_integer() && !v.is_boolean()) return v.get<std::int64_t>();
  throw core::TypeError(std::string(what) + " must be int, not " + type_name(v));
}

// Null and absent share one static empty list, so the returned reference outlives the call. A
// sequence stored in another form is accepted through its items.
const core::Json& list_or_empty(const core::Json* v, const char* what) {
  static const core::Json empty = core::Json::array();
  if (!v || v->is_null()) return empty;
  if (v->is_array()) return *v;
  if (const core::Json* items = core::sequence_items(*v)) return *items;
  throw core::TypeError(std::string(what) + " must be a list, not " + type_name(*v));
}

const core::Json& map_or_empty(const core::Json* v, const char* what) {
  static const core::Json empty = core::Json::object();
  if (!v || v->is_null()) return empty;
  if (is_plain_object(*v)) return *v;
  throw core::TypeError(std::string(what) + " must be a dict, not " + type_name(*v));
}

bool truthy(const core::Json& v) {
  switch (v.type()) {
    case core::Json::value_t::null: return false;
    case core::Json::value_t::boolean: return v.get<bool>();
    case core::Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case core::Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case core::Json::value_t::number_float: return v.get<double>() != 0.0;
    case core::Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case core::Json::value_t::array: return !v.empty();
    case core::Json::value_t::object: {
      // A sequence stored as an object is judged by its items, not by the object that carries
      // them.
      if (const core::Json* items = core::sequence_items(v)) return !items->empty();
      return !v.empty();
    }
    default: return true;
  }
}

std::string untagged(std::string_view s) {
  if (s.find('#') == std::string_view::npos) return std::string(s);
  return UID_TAG_RE().sub(s, "");
}

namespace {
constexpr const char* kScopeDefs = "_scope_defs";
constexpr std::string_view kModuleScope = "<module>";

// Gives nullptr for a record or a `_scope_defs` of the wrong shape, so packing leaves it untouched
// and raises nothing.
core::JsonPairs* scope_entries(core::Json& record) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(kScopeDefs);
  if (it == record.end() || !is_plain_object(*it)) return nullptr;
  return &static_cast<core::JsonPairs&>(it->get_ref<core::Json::object_t&>());
}
}  // namespace

// Entries already packed are skipped, so packing twice changes nothing.
void pack_scope_defs(core::Json& record) {
  if (core::JsonPairs* scopes = scope_entries(record))
    for (auto& [scope, entry] : *scopes)
      if (scope != kModuleScope && !core::is_packed(entry)) entry = core::pack(entry);
}

void unpack_scope_defs(core::Json& record) {
  if (core::JsonPairs* scopes = scope_entries(record))
    for (auto& scope : *scopes) core::unpacked(scope.second);
}

// `held` has to outlive the result, which refers to it when `v` is packed; `v` itself stays
// packed.
const core::Json& plain_scope(const core::Json& v, core::Json& held) {
  if (!core::is_packed(v)) return v;
  held = core::unpack(v);
  return held;
}

const core::Json* plain_structure(const core::Json& record, core::Json& held) {
  const core::Json* v = get(record, "structure");
  return v ? &plain_scope(*v, held) : nullptr;
}

ScopeNames::ScopeNames(core::Json& record) : record_(record) {
  core::JsonPairs* scopes = scope_entries(record);
  if (!scopes) return;
  try {
    for (std::size_t i = 0; i < scopes->size(); ++i) {
      core::Json& entry = (*scopes)[i].second;
      if (!core::is_packed(entry)) continue;
      const auto& tape = entry.get_binary();
      // The first tape byte tells whether the packed entry is a map, in which case its keys are
      // enough.
      const bool map = !core::is_rows(entry) && !tape.empty() && tape.front() == core::TapeTags::kObject;
      core::Json names = map ? core::unpack_keys(entry) : core::unpack(entry);
      packed_.emplace_back(i, std::exchange(entry, std::move(names)));
    }
  } catch (...) {
    // An object whose constructor throws gets no destructor call, so the entries swapped so far
    // are put back here.
    restore();
    throw;
  }
}

void ScopeNames::restore() noexcept {
  // The record may have lost other keys meanwhile: `_scope_defs` is found again.
  core::JsonPairs* scopes = scope_entries(record_);
  // Entries return by position, so the order of `_scope_defs` must not change while the object
  // lives.
  for (auto& [i, packed] : packed_)
    if (scopes && i < scopes->size()) (*scopes)[i].second = std::move(packed);
  packed_.clear();
}

}  // namespace terrain2::resolve::records
