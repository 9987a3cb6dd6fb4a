#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/errors.h"
#include "core/hash.h"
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

void atomic_write(const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp" + to_hex(random_bytes(6));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) throw OSError(errno, tmp);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw OSError(e, path);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw OSError(e, path);
  }
}

}  // namespace core
