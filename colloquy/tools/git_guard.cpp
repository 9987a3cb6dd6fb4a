/*
 * Tells whether a path runs into a .git entry. touches_git looks upward through the path's own
 * components, while holds_git searches the folders beneath it on disk.
 */
#include "colloquy/tools/git_guard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "core/paths.h"
#include "core/quote.h"

namespace colloquy::tools {

namespace {

// Only components below the root count, and only an exact name, so `.gitignore` does not match.
bool git_component(std::string_view path, std::string_view root) {
  const std::optional<std::string> below = core::paths::relative_to(path, root);
  if (!below) return false;
  for (std::string_view part : core::paths::parts(*below).parts)
    if (part == GIT_DIR_NAME) return true;
  return false;
}

// lstat reports a link as a link, which keeps the walk in holds_git from following links or
// looping.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool touches_git(std::string_view root, std::string_view path) {
  if (git_component(core::paths::normpath(core::paths::abspath(path)), core::paths::abspath(root))) return true;
  // The pass above catches a .git entry that is itself a link elsewhere; this one catches a
  // differently named link that leads into .git.
  return git_component(core::paths::realpath(path), core::paths::realpath(root));
}

bool holds_git(std::string_view path) {
  std::vector<std::string> pending;
  if (is_folder(std::string(path))) pending.emplace_back(path);
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (name == GIT_DIR_NAME) {
        found = true;
        break;
      }
      std::string child = core::paths::join(dir, name);
      if (is_folder(child)) pending.push_back(std::move(child));
    }
    ::closedir(d);
    // Checked after closedir, so an early find still releases the handle.
    if (found) return true;
  }
  return false;
}

std::string git_refusal(std::string_view path) {
  return "refusing to touch " + core::text::quoted(path) + " -- it holds a git repository's own files";
}

}  // namespace colloquy::tools
