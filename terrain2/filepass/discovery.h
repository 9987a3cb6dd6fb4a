// File discovery: the lazy walk of an analysis target and the project's
// ignore file. Paths are byte strings as the file system gives them (not
// necessarily UTF-8).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>
#include "terrain2/filepass/layer.h"

struct stat;
struct dirent;

namespace terrain2::filepass {

inline constexpr const char* IGNORE_FILE_NAME = ".orvaneignore";

// The names listed in `root`'s ignore file, as written, without duplicates,
// in file order. Missing or unreadable: empty. Bytes that are not UTF-8 are
// read as U+FFFD, so a stray byte cannot abort a run.
std::vector<std::string> load_ignore(const std::string& root);

// The files below a target, one per next(). Nothing is looked at before the
// first next(). A file target yields itself alone. A directory target yields
// each regular file (links to regular files inside the target included) none
// of whose components below the target, lower-cased, is a skip name; in
// listing order: the target's own entries, then, depth-first from the most
// recently found directory, each subdirectory's entries. Links to
// directories are never entered. A missing target or an unlistable
// directory yields nothing.
// What the walk met at a path. Only files are yielded; the others are left
// out and, on request, reported (in walk order) so that a map can list them.
enum class Found {
  File,
  OutsideLink,  // a link whose target lies outside the target
  Special,      // not a regular file (FIFO, socket, device), or a link to one
};

// A file's status (links followed): modification time in nanoseconds and
// size, or the errno of a status that could not be read.
struct FileStatus {
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  int error = 0;
};

struct WalkEntry {
  std::string path;
  Found kind;
  FileStatus status{};  // a File's, when the walk takes statuses
};

class FileWalk {
 public:
  // skip_dirs: the names to skip (any case); nullopt means DEFAULT_SKIP_DIRS.
  // The ignore file's names are added at the start of the walk.
  FileWalk(std::string target, std::optional<std::vector<std::string>> skip_dirs);

  // The next path (the target joined with the path below it), nullopt at the end.
  std::optional<std::string> next();
  // The next entry, the ones left out included (nothing is opened or read).
  std::optional<WalkEntry> next_entry();

  // Asked for before the first next(): each File entry carries its status,
  // read as its directory is listed (the same status a stat of its path
  // gives), and the skipped directories met are noted.
  void take_statuses() { statuses_ = true; }
  // The directories below the target (links to directories included) left
  // out for a skip name, as paths below the target in the order met, once
  // the walk has ended; and whether they are every such directory the
  // inventory's own search would find with the same names (every directory
  // entered listed, none deep, fewer than SKIPPED_DIRS_MAX).
  const std::vector<std::string>& skipped_dirs() const { return skipped_; }
  bool skipped_complete() const;

 private:
  struct Dir {
    std::string rel;                   // below the target, "" for the target itself
    std::vector<std::string> subdirs;  // real subdirectories not skipped, listing order
    std::size_t next = 0;
  };
  void start();
  // Lists one directory: queues its files and returns it with its subdirectories.
  Dir list(std::string rel);
  std::string full(const std::string& rel) const;
  bool inside_target(const std::string& path) const;

  // What list() adds to a File entry and notes of a skipped name.
  FileStatus status_at(int dir_fd, const char* name, const std::string& path, const struct stat* known) const;
  void note_skipped(int dir_fd, const dirent& e, const std::string& rel_name);

  std::string target_;
  bool statuses_ = false;
  std::vector<std::string> skipped_;
  std::size_t deepest_ = 0;  // the deepest level listed, the target 0
  bool all_listed_ = true;
  std::optional<std::vector<std::string>> skip_names_;
  std::unordered_set<std::string> skip_;
  std::string real_root_;
  bool started_ = false;
  std::vector<WalkEntry> ready_;  // entries of the last listed directory
  std::size_t ready_next_ = 0;
  std::vector<Dir> stack_;
  std::optional<Dir> current_;
};

// The whole walk as one list, in walk order.
std::vector<std::string> list_files(const std::string& target,
                                    const std::optional<std::vector<std::string>>& skip_dirs);
// The same walk with the entries it leaves out, each in its place.
std::vector<WalkEntry> list_entries(const std::string& target,
                                    const std::optional<std::vector<std::string>>& skip_dirs);

}  // namespace terrain2::filepass
