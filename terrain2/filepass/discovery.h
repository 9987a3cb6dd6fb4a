// File discovery: the lazy walk of an analysis target and the project's
// ignore file. Paths are byte strings as the file system gives them (not
// necessarily UTF-8).
#pragma once
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>
#include "terrain2/filepass/layer.h"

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

struct WalkEntry {
  std::string path;
  Found kind;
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

  std::string target_;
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
