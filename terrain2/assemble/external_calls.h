// The map's external-call table: per scope, one entry per distinct callee
// text of the calls that did not become call edges, in line order, each
// either external (a library, builtin or type-shaped root) or unresolved
// with the reason no target could be proven.
#pragma once
#include "core/json.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// Adds one record's scopes to `table` ("<path>::<caller>" -> entries) and
// removes the record's "calls". A missing "calls", a call without "caller",
// "callee" or "line", an unresolved import without "source", or a missing
// "path" or "language" on a record with unresolved calls raises KeyError;
// "calls" is gone once the imports have been read.
void external_calls_for_record(core::Json& record, assemble::KeyedObject& table);

// The table over all records in order (each record loses "calls"). With
// threads > 1 the records are read in parallel (same table).
core::Json build_external_calls(core::Json& results, unsigned threads = 1);

}  // namespace terrain2::assemble
