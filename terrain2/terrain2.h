// The analyzer's face to the other modules: unique-id tags of qualified names,
// the assembly passes a map's upkeep runs again over its records, and the
// per-file classification pool.
#pragma once
#include "terrain2/assemble/classify_pool.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/driver.h"
#include "terrain2/assemble/external_calls.h"
#include "terrain2/assemble/scope_tables.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/structure/tags.h"
