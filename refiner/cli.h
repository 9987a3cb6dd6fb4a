// The refiner's command line below its argument parsing: read a map
// document, refine it, write the enriched map as JSON.
#pragma once
#include <string>
#include <string_view>

#include "core/json.h"

namespace refiner::cli {

// `raw` with the suffix of its last component (from the last dot that is
// not the component's first character) replaced by ".parsed.json", or that
// appended when there is no such dot.
std::string default_output_path(std::string_view raw);

// The file as one JSON value: strict UTF-8, no byte-order mark, nesting no
// deeper than the walks allow (RecursionError beyond).
core::Json read_map(const std::string& path);

// Reads `raw`, refines it and writes the enriched map to `out` (the default
// name when empty), whole or not at all. Returns the summary line, without
// its line break.
std::string run(const std::string& raw, const std::string& out, bool pretty);

}  // namespace refiner::cli
