// The stat-only sweeps over a project's files: the project signature and the
// change check against a parse cache's signature table. The walk itself is
// the host's (the analyzer's file walk); the sweeps only read each walked
// file's status.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace colloquy::upkeep {

// The system's per-project data directory, added to the analyzer's default
// skip set for every live walk.
inline constexpr std::string_view DATA_DIR_NAME = ".orvane";

// A file's state on disk: modification time in nanoseconds and size in bytes.
struct StatPair {
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  bool operator==(const StatPair&) const = default;
};

// The status of `path`, symbolic links followed; OSError when it cannot be read.
StatPair stat_pair(const std::string& path);

// The given root made absolute with symbolic links resolved.
std::string resolve_root(std::string_view root);

// `path` below `root` in POSIX form ("." for the root itself), or its bare
// name when it is not below the root.
std::string relative_key(std::string_view path, std::string_view root);

// "rel:mtime_ns:size".
std::string signature_line(std::string_view rel, StatPair pair);

// The lowercase SHA-1 hex digest of the lines sorted and joined with "\n".
std::string signature_digest(std::vector<std::string> lines);

// A walk in progress: each next() moves to the following file.
class Walk {
 public:
  virtual ~Walk() = default;
  // Moves to the next walked file; false at the end of the walk.
  virtual bool next() = 0;
  // The current file's path (its path key), as file-system bytes.
  virtual const std::string& path() const = 0;
};

// A walk beside the signature table it is checked against.
class RecordedWalk : public Walk {
 public:
  // The table's stat pair for the current file; nullopt when the table has
  // none (or holds something that is no stat pair).
  virtual std::optional<StatPair> recorded() const = 0;
  // How many keys the table holds.
  virtual std::size_t recorded_count() const = 0;
};

// The project signature of every file the walk yields below `root`. An
// OSError (a status that cannot be read) propagates; the caller turns it
// into the null signature.
std::string project_signature(const std::string& root, Walk& walk);

// Whether any walked file is new, changed or unreadable, or a recorded file
// was not walked. Stops at the first difference.
bool signatures_moved(RecordedWalk& walk);

}  // namespace colloquy::upkeep
