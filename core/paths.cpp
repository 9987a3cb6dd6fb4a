/*
 * Takes POSIX paths apart at each slash and rebuilds them, first as text alone, then with the help
 * of the process and the disk. The textual forms share root_slashes for the leading separators,
 * and relative_to compares the component lists that parts() makes. abspath puts the current
 * directory in front and folds with normpath; realpath first walks the path link by link in
 * join_real, then hands the result to abspath. inside_root relies on the C library's stricter
 * resolution instead, where a missing component is a failure, while relative_inside tries the
 * spelling before it touches the disk.
 */
#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/text.h"

namespace core::paths {

namespace {

// The separators a normal form starts with: 0, 1 or (exactly two given) 2.
std::size_t root_slashes(std::string_view path) {
  std::size_t n = 0;
  while (n < path.size() && path[n] == '/') ++n;
  return n > 2 ? 1 : n;
}

bool is_root(std::string_view norm) { return norm == "/" || norm == "//"; }

}  // namespace

std::string normal(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::string_view part : text::split(path, "/"))
    if (!part.empty() && part != ".") parts.push_back(part);
  std::string out(root_slashes(path), '/');
  out += text::join(parts, "/");
  return out.empty() ? "." : out;
}

std::string normpath(std::string_view path) {
  const std::size_t initial = root_slashes(path);
  std::vector<std::string_view> parts;
  for (std::string_view comp : text::split(path, "/")) {
    if (comp.empty() || comp == ".") continue;
    // A ".." is kept only where nothing can absorb it: "a/../../b" pops "a", keeps the second ".."
    // and gives "../b". Directly under a root it is neither pushed nor popped, so "/../a" gives
    // "/a".
    if (comp != ".." || (initial == 0 && parts.empty()) || (!parts.empty() && parts.back() == "..")) {
      parts.push_back(comp);
    } else if (!parts.empty()) {
      parts.pop_back();
    }
  }
  std::string out(initial, '/');
  out += text::join(parts, "/");
  return out.empty() ? "." : out;
}

std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  std::string out(a);
  if (!a.empty() && a.back() != '/') out += '/';
  out += b;
  return out;
}

std::pair<std::string, std::string> split(std::string_view path) {
  const std::size_t i = path.rfind('/') + 1;  // npos + 1 == 0
  std::string head(path.substr(0, i)), tail(path.substr(i));
  // A head made only of slashes is a root and stays whole; otherwise "a//b" would keep "a//" as
  // its head instead of "a".
  if (head.find_first_not_of('/') != std::string::npos)
    while (!head.empty() && head.back() == '/') head.pop_back();
  return {std::move(head), std::move(tail)};
}

std::string name(std::string_view path) {
  const std::string norm = normal(path);
  if (norm == "." || is_root(norm)) return "";
  const std::size_t slash = norm.rfind('/');
  return slash == std::string::npos ? norm : norm.substr(slash + 1);
}

std::string parent(std::string_view path) {
  const std::string norm = normal(path);
  if (norm == "." || is_root(norm)) return norm;
  const std::size_t slash = norm.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // A last slash at index 1 is ambiguous: in "//a" it belongs to the root, in "a/b" it ends the
  // parent "a".
  if (slash == 1 && norm.starts_with("//")) return "//";
  return norm.substr(0, slash);
}

Parts parts(std::string_view path) {
  Parts out;
  out.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  // The bound includes size() because i moves to j + 1: the last component sets i to size() + 1,
  // which ends the loop.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    i = j + 1;
  }
  return out;
}

bool within(const Parts& path, const Parts& base) {
  // The size test comes first so that std::equal cannot run past the shorter list. Whole
  // components are compared, so "/ab" is not within "/a". The absolute flags are not looked at;
  // callers must settle those.
  return path.parts.size() >= base.parts.size() &&
         std::equal(base.parts.begin(), base.parts.end(), path.parts.begin());
}

std::optional<std::string> relative_to(std::string_view path, std::string_view base) {
  const Parts p = parts(path), b = parts(base);
  if (p.absolute != b.absolute || !within(p, b)) return std::nullopt;
  std::string out;
  for (std::size_t k = b.parts.size(); k < p.parts.size(); ++k) {
    if (!out.empty()) out += '/';
    out += p.parts[k];
  }
  return out.empty() ? std::string(".") : out;
}

std::string cwd() {
  // With a null buffer getcwd allocates the result itself, hence the release through free.
  std::unique_ptr<char, decltype(&std::free)> buf(::getcwd(nullptr, 0), &std::free);
  if (!buf) throw OSError(errno, "");
  return buf.get();
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw OSError(ENOENT, "no home directory", "");
}

std::string abspath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return normpath(path);
  return normpath(join(cwd(), path));
}

namespace {

// Links met so far: their resolution, or nullopt while one is being resolved.
using SeenLinks = std::map<std::string, std::optional<std::string>>;

std::string read_link(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t len = ::readlink(path.c_str(), buf.data(), buf.size());
    if (len < 0) throw OSError(errno, path);
    // readlink cuts a long target without an error, so a completely filled buffer may be
    // incomplete and is tried again at twice the size.
    if (static_cast<std::size_t>(len) < buf.size()) return buf.substr(0, static_cast<std::size_t>(len));
    buf.resize(buf.size() * 2);
  }
}

// `rest` walked onto `path` component by component, as the host's
// posixpath._joinrealpath does: (the path, false when a loop stopped it).
std::pair<std::string, bool> join_real(std::string path, std::string_view rest, SeenLinks& seen) {
  const DepthGuard guard;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    path.assign(1, '/');
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (path.empty()) {
        path = "..";
      } else {
        auto [head, tail] = split(path);
        path = std::move(head);
        // A trailing ".." cannot be cancelled by another, so the one split took off goes back and
        // the new one follows: ".." becomes "../..".
        if (tail == "..") path = join(join(path, ".."), "..");
      }
      continue;
    }
    std::string next = join(path, name);
    struct stat st {};
    // A failed lstat counts as "not a link", which lets the walk go on through components that do
    // not exist.
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      path = std::move(next);
      continue;
    }
    if (auto it = seen.find(next); it != seen.end()) {
      // An entry without a value is a link still being resolved further up the call chain, so
      // following it again would never end. The false makes each caller stop as well.
      if (!it->second) return {join(next, rest), false};
      path = *it->second;
      continue;
    }
    seen[next] = std::nullopt;
    // The target is walked from the folder holding the link, not from the link itself; an absolute
    // target resets that to "/".
    auto [resolved, ok] = join_real(path, read_link(next), seen);
    if (!ok) return {join(resolved, rest), false};
    path = resolved;
    seen[next] = std::move(resolved);
  }
  return {path, true};
}

}  // namespace

std::string realpath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw ValueError("embedded null byte");
  SeenLinks seen;
  // The loop flag is dropped on purpose of the non-strict form: with "/a" linking to "b" and "/b"
  // to "a", the walk stops at "/a/" and abspath trims it to "/a".
  return abspath(join_real(std::string(), path, seen).first);
}

namespace {

// The kernel-style resolution: every component must exist; ELOOP past 40 links.
std::optional<std::string> resolved(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(path);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(text.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

bool inside_root(std::string_view path, std::string_view root) {
  const std::optional<std::string> real_root = resolved(root);
  const std::optional<std::string> real = resolved(path);
  if (!real_root || !real) return false;
  // The parts are views into the two resolved strings, which therefore have to live until the
  // comparison is done.
  return within(parts(*real), parts(*real_root));
}

std::optional<std::string> relative_inside(std::string_view path, std::string_view root) {
  if (path.empty() || path.front() != '/' || root.empty()) return std::nullopt;
  // Checked here because realpath throws on a NUL, whereas this function answers nullopt.
  if (path.find('\0') != std::string_view::npos || root.find('\0') != std::string_view::npos) return std::nullopt;
  if (std::optional<std::string> rel = relative_to(normpath(path), normpath(abspath(root)))) return rel;
  return relative_to(realpath(path), realpath(root));
}

}  // namespace core::paths
