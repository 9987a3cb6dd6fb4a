// The command line's work below the host: the module's own driver's map for
// it, freed on a reclaimer of the process's own, the last map kept until the
// next run, and the map written into a file with the summary's counts.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/reclaim.h"
#include "terrain2/assemble/compaction.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// The summary line's counts.
struct CliCounts {
  std::size_t files = 0, edges = 0, unindexed = 0;
};
CliCounts cli_counts(const core::Json& doc);

// The command line's reclaimer, for the whole process: the driver's
// intermediate values are freed on it while the document is written, and
// nothing waits for it at exit.
core::Reclaimer& cli_reclaimer();

// The last document the command line wrote. Tearing a whole map down costs
// a good part of building it, and the process is about to end, so it is
// kept; a later run in the same process frees it on the reclaimer.
std::shared_ptr<const core::Json>& kept_document();

// The driver's map of `target` as the command line writes it: packed rows
// kept as they are, intermediate values freed on cli_reclaimer().
std::shared_ptr<const core::Json> cli_map(const std::string& target, const std::vector<std::string>& skip,
                                          CallCompaction transforms);

// The document written atomically into `path` as a stream of pieces laid
// out on the workers; a failure names `path`, not the temporary file.
void write_document_file(const core::Json& doc, const core::DumpOptions& opt, const std::string& path);

}  // namespace terrain2::assemble
