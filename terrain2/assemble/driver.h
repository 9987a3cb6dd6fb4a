// The directory driver: one directory (or file) into the map document,
// schema 3. Files are classified and analyzed in parallel; the result is the
// same, byte for byte, as a run on one thread.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/reclaim.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// Callbacks into the host, called on the thread that runs the driver.
struct DriverHooks {
  // After each file of the walk has been classified: (files done, total).
  std::function<void(std::size_t, std::size_t)> on_progress;
  // Once, after import resolution and before call-edge resolution.
  std::function<void(core::Json& results)> pre_edge_transform;
  // The transform reads the records' packed scaffolding through
  // core::unpacked itself (the native call compaction); otherwise every
  // record is made plain before it runs.
  bool transform_reads_packed = false;
  // The document may keep packed values (core/packed.h) where its text or
  // host form is all that is made of it: the command line's stream writes
  // them from their tapes, the host conversion reads them. The flow's lists
  // and each scope's external calls are then packed where they are made.
  // Otherwise the document is plain.
  bool document_holds_packed = false;
  // With document_holds_packed: the large sections (files, edges,
  // references, external_calls, defs, flow) become packed rows as soon as
  // each is made, for a reader that takes them a row at a time while the
  // host objects grow. A document that is only written peaks lower without:
  // the rows are new blocks while the freed trees still hold their pages.
  bool pack_sections = false;
  // Frees the run's large intermediate values off the driver's thread;
  // nullptr: the driver uses one of its own for the call.
  core::Reclaimer* reclaimer = nullptr;
};

// The path made absolute with its links resolved; a missing part is kept
// as written (the host's non-strict path resolution). A link loop raises
// RuntimeError. Paths are file-system bytes.
std::string resolve_path(const std::string& path);

// How many threads classify files: the CPUs this process may run on.
unsigned analyzer_threads();

// A packed document's `files` made plain in place, down to each record's
// structure and imports: what a host's records are brought up to date with.
void plain_files(core::Json& files);

// The MapArtifact of `target`. `skip_dirs`: directory names to leave out,
// nullopt for DEFAULT_SKIP_DIRS. `threads` 0: analyzer_threads().
core::Json analyze_directory(const std::string& target, const std::optional<std::vector<std::string>>& skip_dirs,
                             const DriverHooks& hooks = {}, unsigned threads = 0);

}  // namespace terrain2::assemble
