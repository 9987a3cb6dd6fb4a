// The language tables as plain values: the one place where their rows are
// written. The Python module and the typed view (languages/tables.h) are both
// built from this, so the two cannot drift apart.
//
// Each table is a core::Json: a map is an object (keys in their stored order),
// a set is core::make_set, an ordered list core::make_tuple, a missing value
// null. The compiled pattern is stored as its text with its flags.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace languages {

struct TableDef {
  std::string name;
  core::Json value;
  // core::Regex flags when the table is a compiled pattern (value holds the
  // pattern text); -1 for every other table.
  int pattern_flags = -1;
  bool is_pattern() const { return pattern_flags >= 0; }
};

// A value inside a table: the table's name, then the keys down to the value
// (no keys: the table itself).
struct Path {
  std::string table;
  std::vector<std::string> keys;
};

// A row that is one object under several keys: the value at `row` is the
// value at `same_as` itself, not a copy (the plain values hold equal copies;
// readers that keep object identity share them).
struct SharedRow {
  Path row;
  Path same_as;
};

struct Source {
  std::vector<TableDef> tables;   // every table, in definition order
  std::vector<SharedRow> shared;  // in the order the rows are shared at load
  // The table of that name; IndexError when there is none.
  const TableDef& table(std::string_view name) const;
  // The value at a path; IndexError when its table does not exist.
  const core::Json& at(const Path& path) const;
};

// Built on first use, then read-only (safe to read from any thread).
const Source& source();

}  // namespace languages
