// Snapshots, snapshot-reload rollback and the rollback ledger. The raw maps
// of snapshots are the caller's objects: the core sees only each snapshot's
// path and text, through SnapshotStack, and hands back which files it put
// back; the caller pairs that with the raw map of the last snapshot popped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace editor {

inline constexpr std::string_view LEDGER_NAME = "rollback_ledger.json";

// Seconds since the Unix epoch, as the host's time.time().
double wall_time();

// What a snapshot of `abs_path` records: the file's text (read as the editor
// reads it) and, when reading changed them, its exact bytes; no text when the
// path is null or nothing exists there.
struct SnapshotRead {
  std::optional<std::string> text;
  std::optional<std::string> exact;
};
SnapshotRead snapshot_read(const std::optional<std::string>& abs_path);

// What rollback needs of one snapshot (paths are file-system bytes).
struct SnapshotTarget {
  std::optional<std::string> path;
  std::optional<std::string> text_before;
  // The file's exact bytes when they differ from text_before's (CR line ends).
  std::optional<std::string> bytes_before;
  // What the write did, when a transaction recorded it (Transaction): nothing
  // (a broken candidate), or the SHA-1 of the bytes it wrote.
  enum class Wrote { unknown, nothing, bytes };
  Wrote wrote = Wrote::unknown;
  std::string written_digest;
  // The folders the creation made, outermost first.
  std::vector<std::string> made_dirs;
};

// The caller's snapshot stack, newest last.
class SnapshotStack {
 public:
  virtual ~SnapshotStack() = default;
  virtual std::size_t size() = 0;
  // The snapshot `depth` places below the newest (0 is the newest), unchanged.
  virtual SnapshotTarget peek(std::size_t depth) = 0;
  // Removes the newest snapshot from the caller's stack.
  virtual SnapshotTarget pop() = 0;
};

// Undoes the newest `steps` snapshots: {"restored": [...]} (the caller adds
// "raw"), or an error result. Each file gets its exact bytes back; a created
// file is removed with the folders its creation made, while they are empty,
// and one that is gone already counts as removed. A refusal pops nothing: too
// many steps, or a file that differs from what its step wrote (another
// session or the user changed it since) or that is now a symbolic link where
// the step made a file, which is never overwritten or removed. A failed
// removal ends the rollback with the snapshots popped so far consumed.
core::Json rollback_steps(SnapshotStack& stack, std::int64_t steps);

// Where the ledger is read and written: the file LEDGER_NAME in the state
// directory, asked for at each use (reading never creates the directory).
class LedgerPlace {
 public:
  virtual ~LedgerPlace() = default;
  virtual std::string read_path() = 0;
  virtual std::string write_path() = 0;
};

// The ledger's steps; an unreadable ledger (missing, not UTF-8, not JSON, no
// object with a `steps` list) has none.
core::Json ledger_load(LedgerPlace& place);
// The changes below each read the ledger, change it and write it back whole
// under an exclusive lock on "<ledger>.lock" beside it, so two sessions on
// one project never lose each other's steps.
//
// Appends the entry as a new step numbered after the ones on file; its `n`.
std::int64_t ledger_append(LedgerPlace& place, const core::Json& entry);
// Marks the newest `count` steps not yet marked as rolled back, then rewrites
// the ledger (also when nothing changed).
void ledger_mark_rolled_back(LedgerPlace& place, std::int64_t count);
// Sets the fields' keys on the newest step numbered `n` (a step recorded
// before its write completes, given what the write learned); false when the
// ledger holds no such step.
bool ledger_amend(LedgerPlace& place, std::int64_t n, const core::Json& fields);

// The steps of the ledger file at `path` (see ledger_load).
core::Json load_steps(const std::string& path);
// {"steps": steps} in the ledger layout: indent 1, ASCII escapes. A value
// JSON cannot hold (a set, a non-finite float) raises.
std::string ledger_text(const core::Json& steps);
using core::truthy;

}  // namespace editor
