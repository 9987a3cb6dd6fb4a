// Import evidence: per file, the local names that stand for a whole imported
// in-repo file (module aliases) and the names imported from one
// (name bindings). Only an import resolved to exactly one analyzed file is
// evidence; the statement forms each language binds are its bindings
// parser's business.
#pragma once
#include "core/json.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// File path -> alias -> imported file path; a file without aliases is absent.
ModuleAliases build_module_aliases(const core::Json& results);
// File path -> local name -> (imported file path, imported name); a file
// without bindings is absent.
NameBindings build_name_bindings(const core::Json& results);

}  // namespace terrain2::resolve
