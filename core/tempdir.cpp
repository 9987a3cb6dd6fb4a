/*
 * Picks a writable temporary directory, creates uniquely named directories in it, and deletes such
 * a directory with its contents when its owner is destroyed.
 */
#include "core/tempdir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/paths.h"

namespace core {

namespace {

bool usable(const std::string& dir) {
  // Creating an entry takes both write and search permission; the error code makes an unreadable
  // path count as unusable instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string temp_root() {
  for (const char* var : {"TMPDIR", "TEMP", "TMP"}) {
    const char* v = std::getenv(var);
    if (v && *v && usable(v)) return v;
  }
  for (const char* dir : {"/tmp", "/var/tmp", "/usr/tmp"})
    if (usable(dir)) return dir;
  std::error_code ec;
  // On failure this gives an empty string, not an exception.
  return std::filesystem::current_path(ec).string();
}

std::string make_temp_dir(std::string_view prefix) {
  std::string tmpl = paths::join(temp_root(), std::string(prefix) + "XXXXXX");
  // mkdtemp makes the directory with mode 0700.
  if (!::mkdtemp(tmpl.data())) throw OSError(errno, tmpl);
  return tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace core
