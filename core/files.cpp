#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/errors.h"
#include "core/hash.h"
#include "core/paths.h"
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

std::string read_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OSError(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw OSError(EISDIR, path);
  }
  return read_all(fd, path, st);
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

}  // namespace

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
  std::string tmp_name(1, '.');
  tmp_name += to_hex(random_bytes(6));
  tmp_name += ".tmp";
  const std::string tmp = paths::join(paths::parent(target), tmp_name);
  // Created private when it replaces a file whose bits are set below.
  const mode_t create_mode = existing ? 0600 : static_cast<mode_t>(mode);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
  if (fd < 0) throw OSError(errno, path);
  auto fail = [&](int e) {
    ::unlink(tmp.c_str());
    throw OSError(e, path);
  };
  if (existing && ::fchmod(fd, st.st_mode & 07777) != 0) {
    const int e = errno;
    ::close(fd);
    fail(e);
  }
  try {
    produce([&](std::string_view data) {
      if (!write_all(fd, data)) throw OSError(errno, path);
    });
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) fail(errno);
  if (before_rename) {
    try {
      before_rename(tmp);
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) fail(errno);
}

void atomic_write(const std::string& path, std::string_view data, unsigned mode,
                  const BeforeRename& before_rename) {
  atomic_write_stream(path, [&](const WriteSink& sink) { sink(data); }, mode, before_rename);
}

}  // namespace core
