// TOON text of a JSON value, with the format's default settings: two-space
// indentation, comma delimiter, no key folding, canonical numbers.
#pragma once
#include <string>

#include "core/json.h"

namespace toon {

// Tuples encode as arrays and big-int values (core/json.h) as their exact
// digits; a set raises core::TypeError.
std::string encode(const core::Json& value);

}  // namespace toon
