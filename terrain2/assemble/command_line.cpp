/*
 * Runs the directory driver for the command line, counts what the resulting map holds and streams
 * it to a file. The map is built with packed rows left in place, so the counting has to understand
 * packed and plain forms alike. The reclaimer and the kept document are process-wide, each created
 * on first use.
 */
#include "terrain2/assemble/command_line.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/packed.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/driver.h"

namespace terrain2::assemble {

CliCounts cli_counts(const core::Json& doc) {
  // A missing key counts as 0. Packed rows are counted through their view, since the JSON value's
  // own size need not be the number of rows.
  auto count = [&](const char* key) -> std::size_t {
    auto it = doc.find(key);
    if (it == doc.end()) return 0;
    if (core::is_rows(*it)) return core::RowsView(*it).size();
    const core::Json* items = core::sequence_items(*it);
    return items ? items->size() : it->size();
  };
  return {count("files"), count("edges"), count("unindexed")};
}

core::Reclaimer& cli_reclaimer() {
  static auto* reclaimer = new core::Reclaimer();  // never torn down
  return *reclaimer;
}

// The caller gets the pointer itself to replace; cli_map does not store its result here, and no
// lock guards the assignment.
std::shared_ptr<const core::Json>& kept_document() {
  static auto* kept = new std::shared_ptr<const core::Json>();  // never torn down
  return *kept;
}

std::shared_ptr<const core::Json> cli_map(const std::string& target, const std::vector<std::string>& skip,
                                          CallCompaction transforms) {
  DriverHooks hooks;
  hooks.pre_edge_transform = [transforms](core::Json& results) { transforms(results); };
  hooks.transform_reads_packed = true;
  hooks.document_holds_packed = true;
  hooks.reclaimer = &cli_reclaimer();
  auto doc = std::make_shared<const core::Json>(analyze_directory(target, skip, hooks));
  // The run's free room goes back before the writing takes its own.
  cli_reclaimer().release_pages();
  return doc;
}

void write_document_file(const core::Json& doc, const core::DumpOptions& opt, const std::string& path) {
  const unsigned threads = analyzer_threads();
  try {
    core::atomic_write_stream(path, [&](const core::WriteSink& sink) { stream_document(doc, opt, threads, sink); });
  } catch (const core::OSError& e) {
    // Keeps the error number and changes only the path; exceptions of other types pass through
    // untouched.
    throw core::OSError(e.err, path);
  }
}

}  // namespace terrain2::assemble
