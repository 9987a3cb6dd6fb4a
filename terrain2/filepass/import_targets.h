// Import targets: the module or path references one import statement names,
// read from its text by the strategy of the language's IMPORT_CONFIG row.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

// In the order found, duplicates kept; empty when the language has no row
// or nothing is recognised. Never throws on any text.
std::vector<std::string> parse_import_targets(std::string_view source, std::string_view language);

}  // namespace terrain2::filepass
