#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/tempdir.h"
#include "core/text.h"

namespace core {

namespace {

// Reads an open file to its end and closes it.
std::string read_all(int fd, const std::string& path, const struct stat& st) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

}  // namespace

std::string read_bytes(const std::string& path) { return WholeFileRead(path).rest(); }

WholeFileRead::WholeFileRead(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw OSError(errno, path);
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd_);
      throw OSError(EISDIR, path);
    }
    if (st.st_size > 0) size_ = static_cast<std::size_t>(st.st_size);
  }
}

WholeFileRead::WholeFileRead(WholeFileRead&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), read_(other.read_), path_(std::move(other.path_)) {}

WholeFileRead::~WholeFileRead() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t WholeFileRead::read_into(char* at, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(fd_, at + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path_);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  read_ += done;
  return done;
}

std::string WholeFileRead::rest() {
  struct stat st {};
  st.st_size = size_ > read_ ? static_cast<off_t>(size_ - read_) : 0;
  const int fd = std::exchange(fd_, -1);
  return read_all(fd, path_, st);
}

std::string read_regular_file(const std::string& path, bool follow_links) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) throw OSError(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    throw OSError(e, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw OSError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
  }
  return read_all(fd, path, st);
}

std::string read_text(const std::string& path) {
  return text::normalize_newlines(text::decode_utf8(read_bytes(path)));
}

std::string read_text_strict(const std::string& path) {
  std::string bytes = read_bytes(path);
  if (!text::is_valid_utf8(bytes)) throw UnicodeDecodeError(std::move(bytes));
  return text::normalize_newlines(bytes);
}

namespace {

constexpr int kMaxLinkHops = 40;

// The file a write to `path` lands on: a link as the last component followed
// to its target, hop by hop; a missing target is where the new file goes.
std::string write_target(const std::string& path) {
  std::string target = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (hops == kMaxLinkHops) throw OSError(ELOOP, path);
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) throw OSError(errno, path);
    link.resize(static_cast<std::size_t>(n));
    target = paths::join(paths::parent(target), link);
  }
}

// Writes all of `data` to fd; false with errno set on failure.
bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool pwrite_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

int fsync_retrying(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Temporary files are named ".orvane-<pid>-<12 hex>.tmp", so one left by a
// writer that was killed before its rename can be told from a live one.
constexpr std::string_view kTempPrefix = ".orvane-";
constexpr std::string_view kTempSuffix = ".tmp";

std::string temp_name() {
  return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + to_hex(random_bytes(6)) +
         std::string(kTempSuffix);
}

// Whether `name` is the temporary file of a writer that no longer runs.
bool stale_temp(std::string_view name) {
  if (!text::starts_with(name, kTempPrefix) || !text::ends_with(name, kTempSuffix)) return false;
  const std::string_view mid = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  const std::size_t dash = mid.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || mid.size() - dash - 1 != 12) return false;
  long pid = 0;
  for (char c : mid.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  for (char c : mid.substr(dash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  if (pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes, once per folder and process, the temporary files that killed
// writers left there.
void sweep_stale_temps(const std::string& dir) {
  static std::mutex mu;
  static std::unordered_set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!swept.insert(dir).second) return;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d))
    if (stale_temp(e->d_name)) ::unlinkat(::dirfd(d), e->d_name, 0);
  ::closedir(d);
}

// Whether a nameless file can be given a name through /proc (asked once).
// Turned off for the process when a nameless file could not be linked.
std::atomic<bool> nameless_links_fail{false};

bool can_link_nameless() {
  static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
  return ok && !nameless_links_fail.load();
}

// Copies the whole content of `from` (from its start) into `to`, synced;
// false with errno set on failure.
bool copy_synced(int from, int to) {
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t r = ::pread(from, buf, sizeof buf, at);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    if (!write_all(to, std::string_view(buf, static_cast<std::size_t>(r)))) return false;
    at += r;
  }
  return fsync_retrying(to) == 0;
}

// The temporary file a replacement is written into: nameless (O_TMPFILE)
// until just before its rename where the file system allows it, so a killed
// writer leaves nothing behind; else named in the folder.
struct TempFile {
  int fd = -1;
  std::string dir;
  std::string path;  // empty while nameless
  bool named = false;

  ~TempFile() { discard(); }
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (named) ::unlink(path.c_str());
    named = false;
  }
  // Gives the nameless file its name; false with errno set on failure.
  bool name() {
    if (named) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0; tries < 3; ++tries) {
      path = paths::join(dir, temp_name());
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return named = true;
      if (errno != EEXIST) break;
    }
    // Where such links are refused, the content moves to a named file with
    // the same owner and mode, and later writes name theirs from the start.
    nameless_links_fail = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const int copy = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0) return false;
    named = true;
    const bool ok = ::fchown(copy, st.st_uid, st.st_gid) == 0 && ::fchmod(copy, st.st_mode & 07777) == 0 &&
                    copy_synced(fd, copy);
    const int e = errno;
    ::close(fd);
    fd = copy;
    errno = e;
    return ok;
  }
};

// Opens the temporary file in `dir`; -1 in fd with errno set on failure.
void open_temp(TempFile& t, const std::string& dir, mode_t mode) {
  t.dir = dir;
#ifdef O_TMPFILE
  if (can_link_nameless()) {
    t.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (t.fd >= 0) return;
    // Not every file system has nameless files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return;
  }
#endif
  for (int tries = 0; tries < 3; ++tries) {
    t.path = paths::join(dir, temp_name());
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (t.fd >= 0) {
      t.named = true;
      return;
    }
    if (errno != EEXIST) return;
  }
}

// The bytes `produce` hands its sink, gathered.
std::string gathered(const std::function<void(const WriteSink&)>& produce) {
  std::string data;
  produce([&](std::string_view piece) { data.append(piece); });
  return data;
}

// Writes a file's new content over its old one in place, keeping the file
// itself (its other names, owner and mode): for a file with several hard
// links, in a folder this user cannot write, or whose owner a replacement
// could not keep. Not atomic: a failure puts the old content back.
void write_in_place(const std::string& target, const std::string& path,
                    const std::function<void(const WriteSink&)>& produce, const BeforeRename& before_rename) {
  std::string data = gathered(produce);
  if (before_rename) {
    // The hook sees (and may finish) the complete text in a private copy.
    TempDir scratch("orvane-write-");
    const std::string copy = paths::join(scratch.path(), "content");
    const int cfd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (cfd < 0) throw OSError(errno, path);
    const bool ok = write_all(cfd, data);
    const int e = errno;
    ::close(cfd);
    if (!ok) throw OSError(e, path);
    before_rename(copy);
    data = read_bytes(copy);
  }
  const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw OSError(errno, path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw OSError(errno, path);
  std::string old = read_all(::dup(fd), path, st);
  const auto put = [&](std::string_view bytes) {
    return pwrite_all(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync_retrying(fd) == 0;
  };
  if (!put(data)) {
    const int e = errno;
    put(old);
    throw OSError(e, path);
  }
}

}  // namespace

void fsync_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_retrying(fd);
  ::close(fd);
}

void atomic_write_stream(const std::string& path, const std::function<void(const WriteSink&)>& produce,
                         unsigned mode, const BeforeRename& before_rename) {
  const std::string target = write_target(path);
  struct stat st {};
  const bool existing = ::stat(target.c_str(), &st) == 0;
  if (existing) {
    if (S_ISDIR(st.st_mode)) throw OSError(EISDIR, path);
    // A plain write would be refused too.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throw OSError(errno, path);
  }
  const std::string dir = paths::parent(target);
  sweep_stale_temps(dir);
  // A replacement would leave the file's other names on the old content.
  if (existing && st.st_nlink > 1) return write_in_place(target, path, produce, before_rename);

  TempFile tmp;
  // Created private when it replaces a file whose bits are set below.
  open_temp(tmp, dir, existing ? 0600 : static_cast<mode_t>(mode));
  if (tmp.fd < 0) {
    const int e = errno;
    // A folder this user cannot write still lets a writable file be written.
    if (existing && (e == EACCES || e == EPERM)) return write_in_place(target, path, produce, before_rename);
    throw OSError(e, path);
  }
  auto fail = [&](int e) {
    tmp.discard();
    throw OSError(e, path);
  };
  if (existing) {
    struct stat now {};
    if (::fstat(tmp.fd, &now) != 0) fail(errno);
    // Owner and group stay the file's; where they cannot, the file is
    // written in place instead.
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(tmp.fd, st.st_uid, st.st_gid) != 0) {
      tmp.discard();
      return write_in_place(target, path, produce, before_rename);
    }
    if (::fchmod(tmp.fd, st.st_mode & 07777) != 0) fail(errno);
  }
  try {
    produce([&](std::string_view data) {
      if (!write_all(tmp.fd, data)) throw OSError(errno, path);
    });
  } catch (...) {
    tmp.discard();
    throw;
  }
  // The content is on disk before it takes the old one's place.
  if (fsync_retrying(tmp.fd) != 0) fail(errno);
  if (before_rename) {
    if (!tmp.name()) fail(errno);
    try {
      before_rename(tmp.path);
    } catch (...) {
      tmp.discard();
      throw;
    }
  }
  if (!tmp.name()) fail(errno);
  if (std::rename(tmp.path.c_str(), target.c_str()) != 0) fail(errno);
  tmp.named = false;
  tmp.discard();
  fsync_dir(dir);
}

void atomic_write(const std::string& path, std::string_view data, unsigned mode,
                  const BeforeRename& before_rename) {
  atomic_write_stream(path, [&](const WriteSink& sink) { sink(data); }, mode, before_rename);
}

}  // namespace core
