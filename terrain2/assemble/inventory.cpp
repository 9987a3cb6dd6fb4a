#include "terrain2/assemble/inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "core/depth.h"
#include "core/unicode.h"
#include "terrain2/constants.h"
#include "terrain2/filepass/discovery.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

std::vector<std::string> other_files_list(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::size_t cap = OTHER_FILES_MAX;
  if (names.size() > cap) {
    const std::size_t left_out = names.size() - cap;
    names.resize(cap);
    names.push_back("... (+" + std::to_string(left_out) + " more)");
  }
  return names;
}

namespace {

struct SkipWalk {
  const std::string& target;
  const std::unordered_set<std::string>& lowered;
  std::vector<std::string> found;

  std::string full(const std::string& rel) const { return rel.empty() ? target : target + "/" + rel; }

  // Subdirectories of one directory in listing order (links to directories
  // included, flagged), or nothing when it cannot be listed.
  struct Sub {
    std::string name;
    bool link;
  };
  std::vector<Sub> subdirs(const std::string& rel) const {
    std::vector<Sub> out;
    DIR* d = ::opendir(full(rel).c_str());
    if (!d) return out;
    const int fd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_DIR) {
        out.push_back({name, false});
      } else if (type == DT_LNK) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) out.push_back({name, true});
      }
    }
    ::closedir(d);
    return out;
  }

  // Pre-order, depth first, subdirectories in listing order; false once the
  // cap is reached.
  bool visit(const std::string& rel) {
    core::DepthGuard guard;
    std::vector<std::string> enter;
    for (auto& sub : subdirs(rel)) {
      std::string path = rel.empty() ? sub.name : rel + "/" + sub.name;
      if (lowered.count(core::text::lower_full(sub.name))) {
        found.push_back(std::move(path));
        if (found.size() >= static_cast<std::size_t>(SKIPPED_DIRS_MAX)) return false;
      } else if (!sub.link) {
        enter.push_back(std::move(path));
      }
    }
    for (const auto& path : enter)
      if (!visit(path)) return false;
    return true;
  }
};

}  // namespace

std::vector<std::string> find_skipped_dirs(const std::string& target, const std::vector<std::string>& skip) {
  std::unordered_set<std::string> lowered;
  for (const auto& n : skip) lowered.insert(core::text::lower_full(n));
  for (const auto& n : fp::load_ignore(target)) lowered.insert(core::text::lower_full(n));
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  SkipWalk walk{target, lowered, {}};
  walk.visit("");
  std::sort(walk.found.begin(), walk.found.end());
  return std::move(walk.found);
}

}  // namespace terrain2::assemble
