// The analyzer's face to the other modules: unique-id tags of qualified names,
// the assembly passes a map's upkeep runs again over its records, the file
// walk, and the per-file classification pool.
#pragma once
#include "terrain2/assemble/classify_pool.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/driver.h"
#include "terrain2/assemble/external_calls.h"
#include "terrain2/assemble/scope_tables.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/filepass/discovery.h"
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/structure/tags.h"

#include <string>
#include <unordered_map>

#include "core/json.h"

struct _object;  // the host's PyObject

namespace terrain2 {

// Records a caller of the incremental apply holds as core values, by cache
// key, each the very value of the host record under that key among the
// records it hands the step (it made that record from it, and neither
// changed since). The step takes these instead of reading the host's back;
// what it leaves is the caller's.
using GivenRecords = std::unordered_map<std::string, core::Json>;

// The C entry terrain2 offers for incremental_apply: its six arguments as a
// host tuple, and the given records (or null). A new reference, or null
// with the host's error set.
using ApplyEntry = _object* (*)(_object* args, GivenRecords* given);

}  // namespace terrain2
