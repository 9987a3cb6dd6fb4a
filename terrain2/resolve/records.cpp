#include "terrain2/resolve/records.h"

#include "core/errors.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve::records {

namespace {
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

}  // namespace terrain2::resolve::records
