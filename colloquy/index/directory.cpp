/*
 * Splits a flat list of file paths into one directory level and turns that level into a JSON
 * listing. directory_level scans the rows once, keeping the positions of direct files and counting
 * files below each immediate subdirectory; directory_note and directory_answer then work from that
 * result alone. Paths are compared with backslashes turned into slashes.
 */
#include "colloquy/index/directory.h"

#include <algorithm>
#include <map>

#include "core/text.h"

namespace colloquy::index {

namespace {

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

DirectoryLevel directory_level(std::string_view path, const std::vector<std::string>& paths) {
  DirectoryLevel level;
  level.prefix = slashes(core::text::strip_chars(core::text::strip(path), "/"));
  level.dir = level.prefix.empty() ? "." : level.prefix;
  // The added slash makes the match stop at a whole component: "src/" accepts "src/a.cpp" but not
  // "srcgen/a.cpp".
  const std::string head = level.prefix + "/";
  std::map<std::string, std::size_t> counts;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string fp = slashes(paths[i]);
    std::string_view rest = fp;
    if (!level.prefix.empty()) {
      if (!rest.starts_with(head)) continue;
      rest.remove_prefix(head.size());
    }
    // For prefix "src", "src/a.cpp" leaves "a.cpp", which has no slash and is a direct file.
    // "src/x/y/b.cpp" leaves "x/y/b.cpp" and adds one to "x", so a count covers files at every
    // depth below it.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) level.files.push_back(i);
    else ++counts[std::string(rest.substr(0, slash))];
  }
  level.subdirs.assign(counts.begin(), counts.end());
  return level;
}

std::string directory_note(const DirectoryLevel& level) {
  if (level.files.size() > LIST_FILES_MAX)
    return std::to_string(level.files.size()) + " files directly in this dir; showing " +
           std::to_string(LIST_FILES_MAX) + ". (Unusual -- most trees nest deeper.)";
  if (level.files.empty() && level.subdirs.empty())
    return "nothing under \"" + level.prefix + "\" -- check the path (root is \"\").";
  return "";
}

core::Json directory_answer(const DirectoryLevel& level, bool raw) {
  core::Json out = core::Json::object();
  out["dir"] = level.dir;
  core::Json subdirs = core::Json::array();
  for (const auto& [name, count] : level.subdirs) subdirs.push_back({{"name", name}, {"files", count}});
  out["subdirs"] = std::move(subdirs);
  out["files"] = nullptr;
  if (raw)
    out["unindexed_repo"] =
        "no code the map understands -- these are raw files. read_source(<path>) reads any of them; grep searches "
        "them.";
  if (level.files.size() > LIST_FILES_MAX) {
    out["files_truncated"] = true;
    out["files_here_total"] = level.files.size();
  }
  if (std::string note = directory_note(level); !note.empty()) out["note"] = std::move(note);
  return out;
}

}  // namespace colloquy::index
