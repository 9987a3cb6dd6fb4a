#include "editor/locate.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/paths.h"

namespace editor {

namespace {

std::string absolute(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  char buf[PATH_MAX];
  const std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
  return core::paths::join(cwd, path);
}

// Links resolved component by component; a missing component and what
// follows stay as written.
std::string canonical(std::string_view path, int hops = 0) {
  const std::string abs = absolute(path);
  std::string out = "/";
  const auto parts = core::paths::parts(abs);
  for (std::size_t i = 0; i < parts.parts.size(); ++i) {
    const std::string_view name = parts.parts[i];
    if (name == "..") {
      out = core::paths::parent(out);
      continue;
    }
    std::string next = core::paths::join(out, name);
    struct stat st {};
    if (hops < 40 && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n > 0) {
        next = canonical(core::paths::join(out, std::string_view(target, static_cast<std::size_t>(n))), hops + 1);
      }
    }
    out = next;
  }
  return out;
}

}  // namespace

bool within_root(std::string_view root, std::string_view path) {
  const std::string r = canonical(root);
  const std::string p = canonical(path);
  if (p == r) return true;
  const std::string prefix = r == "/" ? r : r + "/";
  return p.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace editor
