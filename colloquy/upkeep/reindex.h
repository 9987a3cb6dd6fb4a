// The first-generation reindex's walk over a parse cache, and its inventory
// rules. The cache's tables, the per-file analysis and the global passes are
// the host's; this decides, file by file, what is analyzed again and where
// each walked file is listed.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/upkeep/sweep.h"
#include "terrain2/terrain2.h"

namespace colloquy::upkeep {

// One pass over the parse cache. The walk runs first; then the pass goes
// back over the walked files in walk order (revisit), analyzing and
// listing each.
class PassTables : public RecordedWalk {
 public:
  // The current file's status; a walk that read it as it listed the
  // directory gives that one.
  virtual StatPair status() const { return stat_pair(path()); }
  // Makes the n-th walked file (from 0) the current one again.
  virtual void revisit(std::size_t n) = 0;
  // During the walk, as the n-th walked file is found changed: a pass may
  // start analyzing it at once, beside the rest of the walk.
  virtual void found_changed(std::size_t) {}
  // Once, after the walk: the walked files (by position) whose stat pair
  // differs from their recorded one, which the revisits will analyze. A
  // pass may analyze them ahead, in parallel.
  virtual void will_analyze(const std::vector<std::size_t>&) {}
  // Analyzes the current file again and records the outcome with its stat
  // pair (a record, or an unindexed row whose path is `rel`).
  virtual void analyze(StatPair pair, const std::string& rel) = 0;
  // Whether the cache holds a record for the current file.
  virtual bool has_record() const = 0;
  // Lists the current file among the analyzed files of the map.
  virtual void list_code() = 0;
  // Called right after list_code with the file's stat pair.
  virtual void listed_code(StatPair) {}
  // Lists the current file among the other files, under `rel`.
  virtual void list_other(const std::string& rel) = 0;
  // Drops every entry of a file the walk did not yield.
  virtual void forget_unwalked() = 0;
};

// Walks once: a file whose stat pair differs from its recorded one is
// analyzed again; every file is listed as code or as another file; files no
// longer walked leave the cache. An unreadable status (or a failing walk)
// ends the pass with its error once the files walked before it are
// analyzed and listed.
void walk_pass(const std::string& root, PassTables& tables);

// The changed files of a pass classified ahead on the analyzer's workers
// (each as classify_and_analyze gives it, the record plain), taken back in
// walk order.
class ClassifiedAhead {
 public:
  // `paths`: every walked file; `changed`: the positions to classify.
  ClassifiedAhead(const std::vector<std::string>& paths, const std::vector<std::size_t>& changed,
                  const std::string& base, unsigned threads);
  // The outcome of the file at walk position n, waiting for it (what its
  // analysis raised is raised here); nullopt when that file was not
  // classified ahead or was taken already.
  std::optional<terrain2::filepass::ClassifyOutcome> take(std::size_t n);

  // A pass of `changed` files on `threads` CPUs (0: the analyzer's), or
  // nullptr when fewer than two files or CPUs leave nothing to run beside
  // the caller.
  static std::unique_ptr<ClassifiedAhead> start(const std::vector<std::string>& paths,
                                                const std::vector<std::size_t>& changed, const std::string& base,
                                                unsigned threads = 0);
  // The file at walk position n alone, on a worker of its own (nullptr when
  // the analyzer has a single CPU).
  static std::unique_ptr<ClassifiedAhead> start_one(const std::vector<std::string>& paths, std::size_t n,
                                                    const std::string& base);

 private:
  std::unordered_map<std::size_t, std::size_t> slot_;  // walk position -> pool position
  terrain2::assemble::ClassifyPool pool_;
};

// The walk positions `at` in the order a classify pool is likely to finish
// them: files with a grammar largest first, then the others, in walk order
// among equals.
std::vector<std::size_t> likely_finish_order(const std::vector<std::string>& paths, std::vector<std::size_t> at);

// Whether an other-files entry is the cap marker of a capped list.
bool is_cap_marker(std::string_view entry);

// The names the map's `other_files` lists (before sorting and capping), or
// nullopt when the map has no `other_files`: a tree-listed prior map keeps
// its entries (without the cap marker) beside this walk's other files.
std::optional<std::vector<std::string>> other_file_names(bool from_tree, const std::vector<std::string>& prior,
                                                         const std::vector<std::string>& other);

}  // namespace colloquy::upkeep
