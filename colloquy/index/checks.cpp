/*
 * Checks the shape of JSON values and raises errors worded with Python type names. The table
 * accessors go through required, which goes through optional, so a missing key raises KeyError
 * before the type is tested. The references and pointers returned point into the value passed in,
 * which must outlive them.
 */
#include "colloquy/index/checks.h"

#include "core/errors.h"

namespace colloquy::index {

namespace {

const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "dict";
    case Json::value_t::array: return "list";
    case Json::value_t::string: return "str";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "NoneType";
    case Json::value_t::number_float: return "float";
    // Signed and unsigned integers both land here.
    default: return "int";
  }
}

[[noreturn]] void wrong(const Json& v, const char* what, const char* expected) {
  // For the number 3 passed to text as "an id", the message reads "an id must be a str, not int".
  throw core::TypeError(std::string(what) + " must be " + expected + ", not " + type_name(v));
}

}  // namespace

const Json* optional(const Json& rec, const char* key) {
  auto it = rec.find(key);
  return it == rec.end() ? nullptr : &*it;
}

const Json& object_table(const Json& holder, const char* key) {
  const Json& v = required(holder, key);
  if (!v.is_object()) wrong(v, key, "a dict");
  return v;
}

const Json& list_table(const Json& holder, const char* key) {
  const Json& v = required(holder, key);
  if (!v.is_array()) wrong(v, key, "a list");
  return v;
}

const Json& record(const Json& v, const char* what) {
  if (!v.is_object()) wrong(v, what, "a dict");
  return v;
}

const Json& required(const Json& rec, const char* key) {
  const Json* v = optional(rec, key);
  // A key holding null counts as present, so it gets past this test and is left to the caller's
  // type check.
  if (v == nullptr) throw core::KeyError(key);
  return *v;
}

const std::string& text(const Json& v, const char* what) {
  if (!v.is_string()) wrong(v, what, "a str");
  return v.get_ref<const std::string&>();
}

}  // namespace colloquy::index
