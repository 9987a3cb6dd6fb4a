// Import evidence: per file, the local names that stand for a whole imported
// in-repo file (module aliases) and the names imported from one
// (name bindings). Only an import resolved to exactly one analyzed file is
// evidence; the statement forms each language binds are its bindings
// parser's business.
#pragma once
#include "core/json.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// File path -> alias -> imported file path; a file without aliases is absent.
ModuleAliases build_module_aliases(const core::Json& results);
// File path -> local name -> (imported file path, imported name); a file
// without bindings is absent.
NameBindings build_name_bindings(const core::Json& results);

// A file's own import-bound names, for the rule that a name an import binds
// is the import's: never a same-named definition of the file, and, when
// the import names an outside module, none of the project's. Each local
// name (alias or named import) is marked in-repo when its statement
// resolved to at least one analyzed file or carries local intent; a later
// statement replaces an earlier one. Empty for a language without a
// bindings parser.
class ImportShadows final : public ImportNames {
 public:
  explicit ImportShadows(const core::Json& record);
  const bool* find(std::string_view name) const override { return names_.find(name); }
  bool empty() const { return names_.empty(); }

 private:
  OrderedMap<std::string, bool> names_;
};

}  // namespace terrain2::resolve
