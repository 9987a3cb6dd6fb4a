// Reading map records held as JSON values, with the host's errors: a missing
// key raises KeyError naming it, a value of the wrong shape TypeError.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace refiner::values {

using core::Json;

// The value under `key` of the object `record`.
const Json& required(const Json& record, std::string_view key);
// nullptr when absent.
const Json* optional(const Json& record, std::string_view key);
// `v` itself when it is an array, else TypeError.
const Json& array_of(const Json& v, std::string_view what);
// `v` itself when it is an object, else TypeError.
const Json& object_of(const Json& v, std::string_view what);
std::int64_t integer_of(const Json& v, std::string_view what);
using core::truthy;
// The host's text form of a scalar (None, True, 12, 1.5, the string itself);
// a list or an object raises TypeError.
std::string text_of(const Json& v);

}  // namespace refiner::values
