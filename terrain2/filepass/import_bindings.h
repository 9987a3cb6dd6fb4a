// Import bindings: which local names one import statement binds in its
// file, read from the statement text. The cross-file resolution asks only
// about imports that resolved to exactly one file.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

struct ImportBindings {
  // The name the whole module is bound to; nullopt when none.
  std::optional<std::string> alias;
  // (local name, imported name), in statement order.
  std::vector<std::pair<std::string, std::string>> names;

  // {"alias": ..., "names": [(local, imported), ...]}
  core::Json to_json() const;
};

ImportBindings parse_python_import(std::string_view source);
ImportBindings parse_js_import(std::string_view source);
ImportBindings parse_rust_import(std::string_view source);
// The pairs of a JavaScript brace list such as "{ a, b as c }".
std::vector<std::pair<std::string, std::string>> parse_js_brace(std::string_view brace);

using ImportBindingsParser = ImportBindings (*)(std::string_view);
// The parser named by the `bindings` entry of the language's row; nullptr
// for a targets-only language or one without a row.
ImportBindingsParser import_bindings_parser(std::string_view language);

}  // namespace terrain2::filepass
