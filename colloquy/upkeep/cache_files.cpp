/*
 * Puts cache bytes on disk, either straight into the target or by way of a sibling temporary file,
 * with one write loop serving both.
 */
#include "colloquy/upkeep/cache_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"

namespace colloquy::upkeep {

// The bound is inclusive: after an attempt at 1000, 1899 is too early and 1900 is due.
bool checkpoint_due(double now, double last) { return now - last >= INCREMENTAL_CACHE_SAVE_INTERVAL_S; }

// A suffix keeps the file in the same folder, since rename cannot cross file systems.
std::string temporary_name(std::string_view path) { return std::string(path) + ".tmp"; }

void write_whole(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw core::OSError(errno, path);
  int err = 0;
  std::size_t done = 0;
  while (done < data.size()) {
    // One call may take fewer bytes than asked, so the loop resumes at `done`.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // On disk before it is closed (and, moved, before the rename takes the old file's place).
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Closed even after a failed write, so the descriptor never leaks; the first error is the one
  // kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw core::OSError(err, path);
}

void write_then_move(const std::string& path, std::string_view data) {
  const std::string tmp = temporary_name(path);
  write_whole(tmp, data);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw core::OSError(errno, path);
  // The rename changes the folder's entry, which syncing the file alone does not make durable.
  core::fsync_dir(core::paths::parent(path));
}

}  // namespace colloquy::upkeep
