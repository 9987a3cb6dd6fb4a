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

#include "core/json.h"

namespace editor {

inline constexpr std::string_view LEDGER_NAME = "rollback_ledger.json";

// Seconds since the Unix epoch, as the host's time.time().
double wall_time();

// The text a snapshot of `abs_path` records: the file's text (read as the
// editor reads it), or null when the path is null or nothing exists there.
std::optional<std::string> snapshot_text(const std::optional<std::string>& abs_path);

// What rollback needs of one snapshot (paths are file-system bytes).
struct SnapshotTarget {
  std::optional<std::string> path;
  std::optional<std::string> text_before;
};

// The caller's snapshot stack, newest last.
class SnapshotStack {
 public:
  virtual ~SnapshotStack() = default;
  virtual std::size_t size() = 0;
  // Removes the newest snapshot from the caller's stack.
  virtual SnapshotTarget pop() = 0;
};

// Undoes the newest `steps` snapshots: {"restored": [...]} (the caller adds
// "raw"), or an error result. A refusal pops nothing; a failed removal ends
// the rollback with the snapshots popped so far consumed. A created file
// that is gone already counts as removed.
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
// Appends the entry as a new step numbered after the ones on file; its `n`.
std::int64_t ledger_append(LedgerPlace& place, const core::Json& entry);
// Marks the newest `count` steps not yet marked as rolled back, then rewrites
// the ledger (also when nothing changed).
void ledger_mark_rolled_back(LedgerPlace& place, std::int64_t count);

// The steps of the ledger file at `path` (see ledger_load).
core::Json load_steps(const std::string& path);
// {"steps": steps} in the ledger layout: indent 1, ASCII escapes. A value
// JSON cannot hold (a set, a non-finite float) raises.
std::string ledger_text(const core::Json& steps);
using core::truthy;

}  // namespace editor
