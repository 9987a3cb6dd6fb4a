// Small functions the map's consumers share: call-site counts per call edge,
// directory ids, and splitting a call's argument text into its arguments.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace refiner {

struct CallEdgeCount {
  std::string caller;
  std::string callee;
  std::int64_t sites;
};

// One entry per distinct (caller, callee) pair, in first-occurrence order;
// a repeated pair takes the later count and keeps its place.
std::vector<CallEdgeCount> count_call_edges(std::vector<CallEdgeCount> edges);
// The same over a map document's `edges` (KeyError when a key is missing).
std::vector<CallEdgeCount> load_call_edges(const core::Json& data);
// One edge record's pair and site count, with load_call_edges' errors.
CallEdgeCount call_edge_count(const core::Json& edge);

// "dir::" and the components joined with "/", taken as they are.
std::string dir_node_id(const std::vector<std::string>& dir_parts);

// The top-level arguments of a call's argument text, each trimmed of white
// space; brackets of any kind nest, quotes (", ', `) hide commas, and a
// trailing empty argument is dropped. Never fails.
std::vector<std::string> split_top_level_args(std::string_view arg_text);

}  // namespace refiner
