// Sorting a traced run against the refined map, the record of the run
// (ExecutionIR) and what changed since the previous one.
#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "platform/tracer/run.h"

namespace tracer {

// What sorting reads of the refined map.
struct MapView {
  std::unordered_set<std::string> edges;            // pair_key(caller, callee)
  std::unordered_set<std::string> candidate_sites;  // pair_key(caller, callee_name)
  std::vector<std::string> symbols;                     // every symbol id, in map order
  std::unordered_set<std::string> known;                // the same ids
  std::unordered_map<std::string, std::string> labels;  // the ids that have a label
  core::Json candidate_edges = core::Json::array();     // as given, for the record

  void add_symbol(const std::string& id, const std::optional<std::string>& label) {
    if (known.insert(id).second) symbols.push_back(id);
    if (label) labels[id] = *label;
  }

  static std::string pair_key(const std::string& a, const std::string& b) { return a + '\n' + b; }
};

enum class Bucket { Confirmed, Collapsed, Dynamic, External, None };

// Along a proven edge (a call of a class's __init__ counts as the edge to
// the class): confirmed; at a candidate edge of the caller whose
// callee_name is the callee's label: collapsed; another map symbol:
// dynamic; outside the project: external; project code the map does not
// know: none.
Bucket sort_call(const MapView& map, const std::string& caller, const std::string& callee, bool external);

// The merged record: lists "collapsed", "dynamic", "confirmed" and
// "external" of observed calls {caller, callee, count, examples}, in the
// order first seen. `root` is the normalised root.
core::Json merge(const MapView& map, const std::string& root, const Trace& trace);

// The run's calls into the project, one per callee: callee_path (norm_path),
// callee_qual (qual_form), count and up to three examples.
core::Json observed(const Trace& trace);

// One line per collapsed site (caller, callee label) of both runs whose
// targets differ; "" without a previous record.
std::string changes(const std::optional<core::Json>& previous, const core::Json& merged, const MapView& map);

// The recorded execution of a run.
core::Json execution_ir(const MapView& map, const std::string& root, const std::string& entry, const core::Json& merged,
                        const Trace& trace, const std::string& changes);

}  // namespace tracer

namespace tracer {

// run_entry_traced's receipt: observed (see observed()), program_error,
// stdout_tail, stderr_tail and hook_errors.
core::Json run_entry_traced(const RunRequest& request);

// Runs the entry, sorts the run against the map, compares it with the
// previous record in `record_dir` and records it there in its place.
// Answers merged, program_error, changes, stdout_tail, stderr_tail and
// hook_errors.
core::Json execute_and_observe(const MapView& map, const RunRequest& request, const std::string& record_dir);

}  // namespace tracer
