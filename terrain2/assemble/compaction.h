// The command line's call-list compaction: thinning each file's stored
// calls before call edges are resolved.
#pragma once
#include <cstddef>
#include <vector>

#include "core/json.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// Positions of the calls kept by dedupe_calls_by_edge: the first call of
// each distinct (caller, callee) pair, in list order.
std::vector<std::size_t> dedupe_calls_by_edge(const core::Json& calls);
// Positions of the calls kept by dedupe_consecutive_calls_by_caller: the
// first call of every run of consecutive calls with one caller.
std::vector<std::size_t> dedupe_consecutive_calls_by_caller(const core::Json& calls);

// The pre-edge transform of the command line's two switches: with
// `by_edge` every record's "calls" is deduplicated by (caller, callee),
// then with `prune_caller` pruned to the first call of each caller run.
// With neither, no record is touched.
struct CallCompaction {
  bool by_edge = false;
  bool prune_caller = false;
  void operator()(core::Json& results) const;
};

}  // namespace terrain2::assemble
