// The enriched map: the map document's tables handed through, plus the node
// table and an empty list for the dispatch candidates the code index adds.
#pragma once
#include <array>
#include <string_view>

#include "core/json.h"

namespace refiner {

using core::Json;

// Keys of the enriched map, in order.
inline constexpr std::array<std::string_view, 15> kEnrichedKeys = {
    "schema",   "root", "symbols",     "edges",      "candidate_edges",
    "references", "external_calls", "inheritance", "defs", "flow",
    "third_party", "other_files", "unindexed", "skipped_dirs", "files"};

// Where a key of the enriched map takes its value: the map document's own
// value, the node table, or a new empty list.
enum class EnrichedSource { Document, Nodes, NewList };
EnrichedSource enriched_source(std::string_view key);

// What a Document key holds when the map document lacks it: null, or a new
// empty list or object.
Json enriched_default(std::string_view key);

// The enriched map of a map document (an object, else TypeError). The
// passthrough values are copied; the overload taking an rvalue moves them
// out of `data` instead.
Json parse(const Json& data);
Json parse(Json&& data);

}  // namespace refiner
