// The first-generation reindex's walk over a parse cache, and its inventory
// rules. The cache's tables, the per-file analysis and the global passes are
// the host's; this decides, file by file, what is analyzed again and where
// each walked file is listed.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/upkeep/sweep.h"

namespace colloquy::upkeep {

// One pass over the parse cache, as the walk reaches each file.
class PassTables : public RecordedWalk {
 public:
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
// longer walked leave the cache. An unreadable status ends the pass with
// OSError, the updates so far kept.
void walk_pass(const std::string& root, PassTables& tables);

// Whether an other-files entry is the cap marker of a capped list.
bool is_cap_marker(std::string_view entry);

// The names the map's `other_files` lists (before sorting and capping), or
// nullopt when the map has no `other_files`: a tree-listed prior map keeps
// its entries (without the cap marker) beside this walk's other files.
std::optional<std::vector<std::string>> other_file_names(bool from_tree, const std::vector<std::string>& prior,
                                                         const std::vector<std::string>& other);

}  // namespace colloquy::upkeep
