// One directory level of the map: the rows lying directly in a directory and
// the file counts of its immediate subdirectories.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace colloquy::index {

inline constexpr std::size_t LIST_FILES_MAX = 200;

struct DirectoryLevel {
  std::string dir;                                       // the normalised path, "." for the root
  std::string prefix;                                    // the normalised path as matched
  std::vector<std::pair<std::string, std::size_t>> subdirs;  // sorted by name
  std::vector<std::size_t> files;                        // positions of the rows here (all of them)
};

// `paths` are the rows' paths in row order.
DirectoryLevel directory_level(std::string_view path, const std::vector<std::string>& paths);

// The truncation note, or the empty-directory note, or "" for neither.
std::string directory_note(const DirectoryLevel& level);

// The answer of a listing of the level, its "files" null for the caller to
// fill with the level's rows (the first LIST_FILES_MAX); `raw` when the rows
// are the project's files, the map holding none.
core::Json directory_answer(const DirectoryLevel& level, bool raw);

// The listing over rows a tree view holds: the map's file rows, each shown
// as it is, or with `raw` the project's paths, each shown as {"path": path}.
template <class Tree>
typename Tree::Value list_files(std::string_view wanted, const typename Tree::Value& rows, bool raw) {
  using Value = typename Tree::Value;
  std::vector<std::string> paths;
  Tree::each(rows, [&](const Value& row) { paths.push_back(Tree::label(raw ? row : Tree::find(row, "path"))); });
  const DirectoryLevel level = directory_level(wanted, paths);
  Value out = Tree::json(directory_answer(level, raw)), files = Tree::new_list();
  for (std::size_t i = 0; i < level.files.size() && i < LIST_FILES_MAX; ++i) {
    Value row = Tree::nth(rows, level.files[i]);
    if (raw) {
      Value shown = Tree::new_map();
      Tree::set(shown, "path", row);
      row = shown;
    }
    Tree::append(files, row);
  }
  Tree::set(out, "files", files);
  return out;
}

}  // namespace colloquy::index
