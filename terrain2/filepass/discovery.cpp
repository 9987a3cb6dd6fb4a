/*
 * Walks an analysis target lazily, one directory listing at a time, and reads the project's ignore
 * file. The first next_entry() runs start(), which settles the skip names and the real root before
 * anything is listed. From then on list() refills a single ready queue, and next_entry() drains it
 * before another directory is listed, while directories still to be descended into wait on a
 * stack. next() narrows that stream to files, and list_files() and list_entries() run a walk to
 * its end.
 */
#include "terrain2/filepass/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unicode.h"
#include "languages/languages.h"
#include "terrain2/constants.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

namespace {

using core::paths::join;

// A name as the skip set holds it: ASCII lower-cased in place of the full
// rule, which gives the same for ASCII.
std::string skip_form(std::string_view name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return core::text::lower_full(name);
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Depth below the target, counted from the slashes: "" is 0, "a" is 1 and "a/b" is 2.
std::size_t levels(const std::string& rel) {
  if (rel.empty()) return 0;
  std::size_t n = 1;
  for (const char c : rel) n += c == '/';
  return n;
}

// Empty when the path cannot be resolved. realpath() allocates its result with malloc, hence the
// `free` deleter.
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

}  // namespace

std::vector<std::string> load_ignore(const std::string& root) {
  std::string bytes;
  try {
    bytes = core::read_bytes(join(root, IGNORE_FILE_NAME));
  } catch (const core::OSError&) {
    return {};
  }
  const std::string text = core::text::decode_utf8(bytes);
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (std::string_view line : core::text::splitlines(text)) {
    line = core::text::strip(line);
    // Tested after stripping, so an indented `#` line is still a comment and a line of blanks is
    // dropped.
    if (line.empty() || line.front() == '#') continue;
    if (seen.emplace(line).second) names.emplace_back(line);
  }
  return names;
}

FileWalk::FileWalk(std::string target, std::optional<std::vector<std::string>> skip_dirs)
    : target_(std::move(target)), skip_names_(std::move(skip_dirs)) {}

std::string FileWalk::full(const std::string& rel) const { return rel.empty() ? target_ : join(target_, rel); }

// With the root /p/app, /p/app/x is inside, but /p/app2/x is not, because the character after the
// prefix must be a slash; the root itself is not inside either. The root "/" is a case of its own,
// since it already ends in that slash.
bool FileWalk::inside_target(const std::string& path) const {
  if (real_root_.empty()) return false;
  const std::string real = real_path(path);
  if (real_root_ == "/") return !real.empty();
  return real.size() > real_root_.size() && real.compare(0, real_root_.size(), real_root_) == 0 &&
         real[real_root_.size()] == '/';
}

void FileWalk::start() {
  started_ = true;
  struct stat st {};
  if (target_.empty() || ::stat(target_.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    // A file target is taken as named: no skip test, no ignore file.
    ready_.push_back({target_, S_ISREG(st.st_mode) ? Found::File : Found::Special});
    return;
  }
  if (skip_names_) {
    for (const auto& n : *skip_names_) skip_.insert(core::text::lower_full(n));
  } else {
    for (const auto& n : languages::tables().default_skip_dirs) skip_.insert(core::text::lower_full(n));
  }
  skip_names_.reset();
  for (const auto& n : load_ignore(target_)) skip_.insert(core::text::lower_full(n));
  // Needed before the first list(), which tests links against it; while it is empty,
  // inside_target() refuses every link.
  real_root_ = real_path(target_);
  current_ = list("");
}

// Throws away whatever the ready queue holds, so it may be called only once the queue is drained,
// as next_entry() does.
FileWalk::Dir FileWalk::list(std::string rel) {
  Dir out;
  out.rel = std::move(rel);
  ready_.clear();
  ready_next_ = 0;
  const std::string dir_path = full(out.rel);
  DIR* d = ::opendir(dir_path.c_str());
  if (!d) {
    // The directory then counts as empty, but skipped_complete() can no longer vouch for the list
    // of skipped directories.
    all_listed_ = false;
    return out;
  }
  // Owned by `d` and closed with it. It lets entries be looked up by bare name, without resolving
  // the whole path each time.
  const int fd = ::dirfd(d);
  if (statuses_) deepest_ = std::max(deepest_, levels(out.rel));
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // A skipped name drops the file, or every file below the directory, so
    // a skipped directory is not entered at all.
    if (skip_.contains(skip_form(name))) {
      if (statuses_) note_skipped(fd, *e, out.rel.empty() ? name : out.rel + "/" + name);
      continue;
    }
    unsigned char type = e->d_type;
    struct stat unlinked {};
    // Not every file system fills in the entry type; only then is a status call spent on finding
    // it.
    const bool looked = type == DT_UNKNOWN;
    if (looked) {
      if (::fstatat(fd, e->d_name, &unlinked, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const mode_t m = unlinked.st_mode;
      type = S_ISREG(m) ? DT_REG : S_ISDIR(m) ? DT_DIR : S_ISLNK(m) ? DT_LNK : DT_UNKNOWN;
    }
    const std::string rel_name = out.rel.empty() ? name : out.rel + "/" + name;
    if (type == DT_REG) {
      std::string path = full(rel_name);
      // The status read for the type can be reused here: the entry is no link, so following links
      // would give the same one.
      const FileStatus status = status_at(fd, e->d_name, path, looked ? &unlinked : nullptr);
      ready_.push_back({std::move(path), Found::File, status});
    } else if (type == DT_DIR) {
      out.subdirs.push_back(name);
    } else if (type == DT_LNK) {
      // A link counts as the regular file it names, and only when that file
      // lies inside the target: the walk never reads outside the project.
      // Dangling links and links to directories are passed over.
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
      std::string path = full(rel_name);
      // Place is tested before type, so a link to a FIFO outside the target is an OutsideLink and
      // not a Special.
      const Found kind = !inside_target(path) ? Found::OutsideLink : S_ISREG(st.st_mode) ? Found::File : Found::Special;
      const FileStatus status = kind == Found::File ? status_at(fd, e->d_name, path, &st) : FileStatus{};
      ready_.push_back({std::move(path), kind, status});
    } else {
      ready_.push_back({full(rel_name), Found::Special});
    }
  }
  ::closedir(d);
  return out;
}

FileStatus FileWalk::status_at(int dir_fd, const char* name, const std::string& path, const struct stat* known) const {
  if (!statuses_) return {};
  struct stat st {};
  if (!known) {
    // A path too long for the system is stated whole, so that it fails as a
    // stat of the path does.
    const int failed = path.size() < PATH_MAX ? ::fstatat(dir_fd, name, &st, 0) : ::stat(path.c_str(), &st);
    // The errno travels in the entry, so a file whose status fails is still yielded.
    if (failed != 0) return {0, 0, errno};
    known = &st;
  } else if (path.size() >= PATH_MAX) {
    // A status read through the directory would hide that the whole path is too long, so it is
    // taken again by path.
    if (::stat(path.c_str(), &st) != 0) return {0, 0, errno};
    known = &st;
  }
  return {static_cast<std::int64_t>(known->st_mtim.tv_sec) * 1000000000LL + known->st_mtim.tv_nsec,
          static_cast<std::int64_t>(known->st_size), 0};
}

void FileWalk::note_skipped(int dir_fd, const dirent& e, const std::string& rel_name) {
  unsigned char type = e.d_type;
  struct stat st {};
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Whatever is neither a directory nor a link is filed as DT_REG, because the test below asks
    // about those two only.
    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
  }
  const bool dir = type == DT_DIR || (type == DT_LNK && ::fstatat(dir_fd, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode));
  if (dir) skipped_.push_back(rel_name);
}

// Means something only after take_statuses(): without it `deepest_` stays 0 and `skipped_` stays
// empty, so neither limit is measured.
bool FileWalk::skipped_complete() const {
  // Far below the depth where the search's own descent could stop.
  constexpr std::size_t kDeepest = 64;
  return all_listed_ && deepest_ < kDeepest && skipped_.size() < static_cast<std::size_t>(SKIPPED_DIRS_MAX);
}

std::optional<std::string> FileWalk::next() {
  while (auto entry = next_entry())
    if (entry->kind == Found::File) return std::move(entry->path);
  return std::nullopt;
}

std::optional<WalkEntry> FileWalk::next_entry() {
  if (!started_) start();
  for (;;) {
    if (ready_next_ < ready_.size()) return std::move(ready_[ready_next_++]);
    // All subdirectories of the current directory are listed before one of them is descended into.
    // With a and b below the target, the entries come from the target, a, b, then b's
    // subdirectories, then a's.
    if (current_ && current_->next < current_->subdirs.size()) {
      const std::string& sub = current_->subdirs[current_->next++];
      std::string rel = current_->rel.empty() ? sub : current_->rel + "/" + sub;
      stack_.push_back(list(std::move(rel)));
      continue;
    }
    // The state left here makes each further call return nullopt again.
    if (stack_.empty()) {
      current_.reset();
      ready_.clear();
      return std::nullopt;
    }
    current_ = std::move(stack_.back());
    stack_.pop_back();
  }
}

std::vector<std::string> list_files(const std::string& target,
                                    const std::optional<std::vector<std::string>>& skip_dirs) {
  FileWalk walk(target, skip_dirs);
  std::vector<std::string> out;
  while (auto p = walk.next()) out.push_back(std::move(*p));
  return out;
}

std::vector<WalkEntry> list_entries(const std::string& target,
                                    const std::optional<std::vector<std::string>>& skip_dirs) {
  FileWalk walk(target, skip_dirs);
  std::vector<WalkEntry> out;
  while (auto e = walk.next_entry()) out.push_back(std::move(*e));
  return out;
}

}  // namespace terrain2::filepass
