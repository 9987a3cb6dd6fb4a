/*
 * Checks the dynamic type of JSON values before C++ code reads them, raising errors worded with
 * Python type names. Key lookups go through one path: required calls optional, which first passes
 * the record through object_of, so a record that is not a dict fails with TypeError before a key
 * can be reported missing. The functions keep no state, and the lookups return references or
 * pointers into the caller's document, which must outlive them.
 */
#include "refiner/values.h"

#include "core/errors.h"

namespace refiner::values {

namespace {
const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "value";
  }
}
}  // namespace

const Json& object_of(const Json& v, std::string_view what) {
  // is_object alone is not enough: a value marked as a tuple or set is refused too.
  if (!v.is_object() || core::is_tuple(v) || core::is_set(v))
    throw core::TypeError(std::string(what) + " must be a dict, not " + type_name(v));
  return v;
}

const Json& array_of(const Json& v, std::string_view what) {
  if (!v.is_array()) throw core::TypeError(std::string(what) + " must be a list, not " + type_name(v));
  return v;
}

const Json* optional(const Json& record, std::string_view key) {
  const auto& obj = object_of(record, "record").get_ref<const Json::object_t&>();
  // Compares each key with the view directly, so no temporary string is built; the cost grows with
  // the record's size.
  for (const auto& kv : obj)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

const Json& required(const Json& record, std::string_view key) {
  const Json* v = optional(record, key);
  if (!v) throw core::KeyError(std::string(key));
  return *v;
}

std::int64_t integer_of(const Json& v, std::string_view what) {
  // The library's is_number_integer is also true for unsigned values, so those are excluded here
  // and get the range check below: 9223372036854775807 passes, 9223372036854775808 raises
  // OverflowError.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    throw core::OverflowError(std::string(what) + " is too large");
  }
  // A bool counts as an integer, as in Python; a float is refused, even 2.0.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  throw core::TypeError(std::string(what) + " must be an integer, not " + type_name(v));
}

std::string text_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return core::float_repr(v.get<double>());
    default: throw core::TypeError(std::string("expected text, not ") + type_name(v));
  }
}

}  // namespace refiner::values
