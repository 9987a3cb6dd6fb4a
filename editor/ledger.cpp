#include "editor/ledger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "core/depth.h"
#include "core/errors.h"
#include "core/files.h"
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

std::optional<std::string> snapshot_text(const std::optional<std::string>& abs_path) {
  if (!abs_path || !exists(*abs_path)) return std::nullopt;
  return read_file_text(*abs_path);
}

Json rollback_steps(SnapshotStack& stack, std::int64_t steps) {
  if (steps < 1) return error_result("steps must be >= 1");
  const std::size_t have = stack.size();
  if (static_cast<std::uint64_t>(steps) > have)
    return error_result("only " + std::to_string(have) + " step(s) on the snapshot stack");
  Json restored = Json::array();
  for (std::int64_t i = 0; i < steps; ++i) {
    const SnapshotTarget target = stack.pop();
    if (!target.path) continue;
    const std::string& path = *target.path;
    const std::string shown = core::text::fsdecode(path);
    if (!target.text_before) {
      // The write created the file: undoing it removes the file, which may be gone already.
      if (::unlink(path.c_str()) != 0) {
        if (errno != ENOENT) return error_result(could_not_delete(shown, core::OSError(errno, path)));
        restored.push_back(shown + " (already gone)");
        continue;
      }
      restored.push_back(shown + " (deleted)");
      continue;
    }
    core::atomic_write(path, *target.text_before);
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

std::int64_t ledger_append(LedgerPlace& place, const Json& entry) {
  Json steps = load_steps(place.read_path());
  Json step = entry;
  const auto n = static_cast<std::int64_t>(steps.size()) + 1;
  // Keys already named n or ts keep their places.
  step["n"] = n;
  step["ts"] = wall_time();
  steps.push_back(std::move(step));
  const std::string text = ledger_text(steps);
  core::atomic_write(place.write_path(), text);
  return n;
}

void ledger_mark_rolled_back(LedgerPlace& place, std::int64_t count) {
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
  core::atomic_write(place.write_path(), text);
}

}  // namespace editor
