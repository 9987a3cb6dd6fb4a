// Host records read into core values by a table of their fields, so a layer
// reads a provider's or a history's records as JSON. A field is read by name
// from a map (its key) or any other object (its attribute) alike; an absent
// field reads as None.
#pragma once
#include <cstdint>
#include <span>

#include <pybind11/pybind11.h>

#include "core/json.h"

namespace core::py {

enum class Read : std::uint8_t {
  text,     // a str's text; null for any other value
  str,      // a str's text; null for None; TypeError "<name> must be str, not <type>" for another type
  shown,    // null for None; else the host str() text
  shown_if, // null for a false value; else the host str() text
  id,       // the id's key text (id_key): equal keys for the ids the host's dict takes as equal
  json,     // the plain JSON text (json.dumps' defaults, a value of no JSON type as its str())
  result,   // a str's text; else as json
  filled,   // null unless a map with items or an object with attributes; else the nested fields
  items,    // a list's items, each read by the nested fields; null for a value that is no list
  each,     // the items of a true value that is no str, each read by the nested fields; [] for any other
  maps,     // the same, an item that is no map read as null
};

struct FieldRead {
  const char* name;  // the field
  Read read;
  std::span<const FieldRead> fields = {};  // filled, items, each, maps
  const char* key = nullptr;               // its key in the result, when not the name
};

// Every field of the table, in its order, as one object.
core::Json read_fields(pybind11::handle record, std::span<const FieldRead> fields);
// One value as a field of `how` reads it.
core::Json read_value(pybind11::handle value, const FieldRead& how);

}  // namespace core::py
