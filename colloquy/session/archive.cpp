/*
 * Names and writes the files a compaction leaves on disk, and creates the session directory they
 * go in. File-system errors come back as nullopt or false.
 */
#include "colloquy/session/archive.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"

namespace colloquy::session {

namespace {

constexpr unsigned kFileMode = 0600;
constexpr unsigned kDirMode = 0700;

// EEXIST says only that the name is taken, so an existing entry passes whatever its type or mode.
bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), kDirMode) == 0 || errno == EEXIST; }

}  // namespace

std::string archive_name(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &parts);
  return std::string(buf, n) + ".json";
}

std::optional<std::string> write_compaction_archive(const std::string& dir, std::string_view archive_json,
                                                    std::string_view summary, std::time_t when) {
  // Only this one level is created here, so dir must already exist.
  const std::string folder = dir + "/compacted";
  if (!make_dir(folder)) return std::nullopt;
  const std::string path = folder + "/" + archive_name(when);
  try {
    core::atomic_write(path, archive_json, kFileMode);
    // An empty summary leaves an earlier summary.md as it was.
    if (!summary.empty()) core::atomic_write(dir + "/summary.md", summary, kFileMode);
  } catch (const core::OSError&) {
    return std::nullopt;
  }
  return path;
}

bool make_session_dir(const std::string& dir) {
  const core::paths::Parts parts = core::paths::parts(dir);
  std::string partial = parts.absolute ? "/" : "";
  for (std::string_view part : parts.parts) {
    if (!partial.empty() && partial.back() != '/') partial += '/';
    partial += part;
    if (!make_dir(partial)) return false;
  }
  // make_dir also accepts a plain file of that name, so the full path is checked to be a
  // directory. An empty dir gives false.
  struct stat st {};
  return !partial.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace colloquy::session
