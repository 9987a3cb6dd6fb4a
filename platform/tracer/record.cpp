/*
 * Keeps one record per directory as a JSON file: saving makes the directory and replaces the file,
 * loading answers nullopt on failure.
 */
#include "platform/tracer/record.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"

namespace tracer {

namespace {

// Climbs to the nearest existing directory, then makes the missing ones on the way back. A path
// that is its own parent ends the climb.
void make_dirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  const std::string parent = core::paths::parent(dir);
  if (parent != dir) make_dirs(parent);
  // EEXIST is accepted because another process may make the directory between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw core::OSError(errno, dir);
}

}  // namespace

void save_execution_ir(const std::string& dir, const core::Json& ir) {
  make_dirs(dir);
  // The record replaces the last one whatever its bits were: owner-only.
  core::atomic_write(core::paths::join(dir, kExecutionIrName), core::dumps(ir, core::DumpOptions::spaced(false)), 0600,
                     [](const std::string& tmp) {
                       if (::chmod(tmp.c_str(), 0600) != 0) throw core::OSError(errno, tmp);
                     });
}

std::optional<core::Json> load_execution_ir(const std::string& dir) {
  try {
    core::Json ir = core::parse_json(core::read_bytes(core::paths::join(dir, kExecutionIrName)));
    if (!ir.is_object() || !ir.contains("execution") || !ir["execution"].is_object()) return std::nullopt;
    return ir;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tracer
