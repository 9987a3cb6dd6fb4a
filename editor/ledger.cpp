#include "editor/ledger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "core/depth.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/text.h"
#include "editor/apply.h"

namespace editor {

namespace {

using core::Json;

Json error_result(std::string message) {
  Json out = Json::object();
  out["error"] = std::move(message);
  return out;
}

// NaN and the infinities are no JSON: a ledger holding them would read back
// as unreadable, and the next append would replace it.
void require_finite(const Json& v) {
  core::DepthGuard guard;
  if (v.is_number_float() && !std::isfinite(v.get<double>()))
    throw core::ValueError("Out of range float values are not JSON compliant");
  if (v.is_structured())
    for (const Json& x : v) require_finite(x);
}

}  // namespace

double wall_time() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

SnapshotRead snapshot_read(const std::optional<std::string>& abs_path) {
  if (!abs_path || !exists(*abs_path)) return {};
  FileText file = read_file_exact(*abs_path);
  return {std::move(file.text), std::move(file.exact)};
}

namespace {

// A file as a rollback finds it: nothing there, a symbolic link (not
// followed), or a file with the digest of its bytes.
struct OnDisk {
  enum class Kind { absent, link, file } kind = Kind::absent;
  std::string digest;
};

OnDisk on_disk(const std::string& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return {};
  if (S_ISLNK(st.st_mode)) return {OnDisk::Kind::link, {}};
  std::string digest;
  try {
    digest = core::sha1_hex(core::read_regular_file(path));
  } catch (const core::OSError&) {
    digest = "unreadable";
  }
  return {OnDisk::Kind::file, std::move(digest)};
}

// The bytes a snapshot puts back.
const std::string& bytes_of(const SnapshotTarget& t) { return t.bytes_before ? *t.bytes_before : *t.text_before; }

// The refusal when a file differs from what its step wrote; nullopt when
// undoing the newest `steps` snapshots overwrites or removes nothing that
// those writes did not make. Files the rollback puts back along the way are
// followed, so two steps of one file are checked each against its own write.
std::optional<Json> foreign_change(SnapshotStack& stack, std::size_t steps) {
  std::vector<std::pair<std::string, OnDisk>> after_undo;  // path -> its state once the newer steps are undone
  for (std::size_t i = 0; i < steps; ++i) {
    const SnapshotTarget t = stack.peek(i);
    if (!t.path || t.wrote == SnapshotTarget::Wrote::nothing) continue;
    const std::string& path = *t.path;
    const bool created = !t.text_before;
    auto known = std::find_if(after_undo.begin(), after_undo.end(), [&](const auto& e) { return e.first == path; });
    // A created file is looked at itself; an edit may have written through a link.
    const OnDisk now = known != after_undo.end() ? known->second : on_disk(path, !created);
    const std::string shown = core::text::fsdecode(path);
    const std::string newer = i ? "; rollback_edit with steps=" + std::to_string(i) + " undoes the newer writes only"
                                : std::string();
    if (created && now.kind == OnDisk::Kind::link)
      return error_result("rollback refused: " + shown + " is now a symbolic link that this session did not make -- "
                          "nothing was rolled back and the link is left as it is" + newer);
    const bool changed = now.kind == OnDisk::Kind::link ||
                         (now.kind == OnDisk::Kind::file && t.wrote == SnapshotTarget::Wrote::bytes &&
                          now.digest != t.written_digest);
    // A file that is gone loses nothing when it is put back.
    if (changed)
      return error_result("rollback refused: " + shown + " has changed since this session wrote it (another session "
                          "or the user) -- nothing was rolled back and the file is left as it is" + newer);
    const OnDisk undone = created ? OnDisk{} : OnDisk{OnDisk::Kind::file, core::sha1_hex(bytes_of(t))};
    if (known != after_undo.end()) known->second = undone;
    else after_undo.emplace_back(path, undone);
  }
  return std::nullopt;
}

}  // namespace

Json rollback_steps(SnapshotStack& stack, std::int64_t steps) {
  if (steps < 1) return error_result("steps must be >= 1");
  const std::size_t have = stack.size();
  if (static_cast<std::uint64_t>(steps) > have)
    return error_result("only " + std::to_string(have) + " step(s) on the snapshot stack");
  if (std::optional<Json> refused = foreign_change(stack, static_cast<std::size_t>(steps))) return *refused;
  Json restored = Json::array();
  for (std::int64_t i = 0; i < steps; ++i) {
    const SnapshotTarget target = stack.pop();
    if (!target.path || target.wrote == SnapshotTarget::Wrote::nothing) continue;
    const std::string& path = *target.path;
    const std::string shown = core::text::fsdecode(path);
    if (!target.text_before) {
      // The write created the file: undoing it removes the file, which may be
      // gone already, and the folders it made while they are empty.
      const bool gone = ::unlink(path.c_str()) != 0;
      if (gone && errno != ENOENT) return error_result(could_not_delete(shown, core::OSError(errno, path)));
      for (auto it = target.made_dirs.rbegin(); it != target.made_dirs.rend(); ++it)
        if (::rmdir(it->c_str()) != 0) break;
      if (gone) {
        restored.push_back(shown + " (already gone)");
        continue;
      }
      restored.push_back(shown + " (deleted)");
      continue;
    }
    core::atomic_write(path, bytes_of(target));
    restored.push_back(shown);
  }
  Json out = Json::object();
  out["restored"] = std::move(restored);
  return out;
}

Json load_steps(const std::string& path) {
  Json doc;
  try {
    std::string bytes = core::read_regular_file(path);
    if (!core::text::is_valid_utf8(bytes)) return Json::array();
    doc = core::parse_json(bytes);
  } catch (const core::OSError&) {
    return Json::array();
  } catch (const core::ValueError&) {
    return Json::array();
  }
  if (!doc.is_object()) return Json::array();
  auto it = doc.find("steps");
  if (it == doc.end() || !it->is_array()) return Json::array();
  return std::move(*it);
}

std::string ledger_text(const Json& steps) {
  Json doc = Json::object();
  doc["steps"] = steps;
  require_finite(doc);
  return core::dumps(doc, core::DumpOptions::indented(1, true));
}

Json ledger_load(LedgerPlace& place) { return load_steps(place.read_path()); }

namespace {

// An exclusive lock on "<ledger>.lock", held while it lives.
class LedgerLock {
 public:
  explicit LedgerLock(const std::string& ledger) {
    const std::string path = ledger + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw core::OSError(errno, path);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd_);
      throw core::OSError(e, path);
    }
  }
  ~LedgerLock() { ::close(fd_); }
  LedgerLock(const LedgerLock&) = delete;
  LedgerLock& operator=(const LedgerLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::int64_t ledger_append(LedgerPlace& place, const Json& entry) {
  const std::string target = place.write_path();
  LedgerLock lock(target);
  Json steps = load_steps(place.read_path());
  Json step = entry;
  const auto n = static_cast<std::int64_t>(steps.size()) + 1;
  // Keys already named n or ts keep their places.
  step["n"] = n;
  step["ts"] = wall_time();
  steps.push_back(std::move(step));
  const std::string text = ledger_text(steps);
  core::atomic_write(target, text);
  return n;
}

void ledger_mark_rolled_back(LedgerPlace& place, std::int64_t count) {
  const std::string target = place.write_path();
  LedgerLock lock(target);
  Json steps = load_steps(place.read_path());
  std::vector<Json*> pending;
  for (Json& step : steps) {
    if (!step.is_object()) continue;
    auto it = step.find("rolled_back");
    if (it == step.end() || !truthy(*it)) pending.push_back(&step);
  }
  if (count >= 1) {
    const std::size_t marked = std::min(pending.size(), static_cast<std::size_t>(count));
    for (std::size_t i = pending.size() - marked; i < pending.size(); ++i) (*pending[i])["rolled_back"] = true;
  }
  const std::string text = ledger_text(steps);
  core::atomic_write(target, text);
}

bool ledger_amend(LedgerPlace& place, std::int64_t n, const Json& fields) {
  const std::string target = place.write_path();
  LedgerLock lock(target);
  Json steps = load_steps(place.read_path());
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (!it->is_object()) continue;
    auto num = it->find("n");
    if (num == it->end() || !num->is_number_integer() || num->get<std::int64_t>() != n) continue;
    for (const auto& [key, value] : fields.items()) (*it)[key] = value;
    const std::string text = ledger_text(steps);
    core::atomic_write(target, text);
    return true;
  }
  return false;
}

}  // namespace editor
