/*
 * Boils a walk over files down to their status, in two ways that both rest on stat_pair.
 * project_signature makes one line per walked file and hashes the sorted lines, so the order of
 * the walk does not affect the digest. signatures_moved hashes nothing: it compares file by file
 * and can stop early.
 */
#include "colloquy/upkeep/sweep.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/errors.h"
#include "core/hash.h"
#include "core/paths.h"

namespace colloquy::upkeep {

StatPair stat_pair(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw core::OSError(errno, path);
  // Widened to 64 bits before the multiplication: 5 s and 7 ns become 5000000007.
  const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return StatPair{ns, static_cast<std::int64_t>(st.st_size)};
}

std::string resolve_root(std::string_view root) { return core::paths::realpath(root); }

std::string relative_key(std::string_view path, std::string_view root) {
  if (std::optional<std::string> rel = core::paths::relative_to(path, root)) return *rel;
  return core::paths::name(path);
}

std::string signature_line(std::string_view rel, StatPair pair) {
  std::string line(rel);
  line += ':';
  line += std::to_string(pair.mtime_ns);
  line += ':';
  line += std::to_string(pair.size);
  return line;
}

std::string signature_digest(std::vector<std::string> lines) {
  // Byte order of UTF-8 text is code-point order.
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes before each line but the first, so there is no trailing newline, and an
    // empty walk hashes the empty string.
    if (i) joined += '\n';
    joined += lines[i];
  }
  return core::sha1_hex(joined);
}

std::string project_signature(const std::string& root, Walk& walk) {
  std::vector<std::string> lines;
  while (walk.next()) lines.push_back(signature_line(relative_key(walk.path(), root), stat_pair(walk.path())));
  return signature_digest(std::move(lines));
}

bool signatures_moved(RecordedWalk& walk) {
  std::size_t seen = 0;
  while (walk.next()) {
    ++seen;
    StatPair now;
    try {
      now = stat_pair(walk.path());
    } catch (const core::OSError&) {
      return true;  // vanished between listing and status
    }
    // A file the table lacks gives nullopt, which equals no StatPair, so a new file counts as
    // moved too.
    if (walk.recorded() != now) return true;
  }
  // Every walked file was found in the table, so a larger table holds a
  // file that is no longer walked.
  return walk.recorded_count() != seen;
}

}  // namespace colloquy::upkeep
