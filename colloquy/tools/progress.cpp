/*
 * Holds the wording of the progress field and the two rules for a report: reported_progress
 * filters and truncates the number, then raised_progress decides whether the session's value
 * changes.
 */
#include "colloquy/tools/progress.h"

#include <algorithm>
#include <cmath>

namespace colloquy::tools {

const std::string_view PROGRESS_DESCRIPTION =
    "REQUIRED on every call: how far through the user's request you are, 0-100. Your own estimate of work DONE vs "
    "work LEFT -- not confidence, not elapsed time, not how sure you are of the answer. 0 = just started; 50 = "
    "about half the work remains; 100 = this call is the last thing you needed. It only goes UP within a turn -- "
    "if the job turns out bigger than you thought, slow the climb (55 -> 58), never go back down. Hold below 100 "
    "while any work remains; a user watching the bar sit full while you keep working reads it as a hang.";

core::Json progress_field() { return {{"type", "integer"}, {"description", PROGRESS_DESCRIPTION}}; }

std::optional<std::int64_t> reported_progress(double value) {
  // Written as a negated range test because NaN fails both comparisons and so is rejected.
  if (!(value >= 0 && value <= 100)) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(value));
}

std::optional<std::int64_t> raised_progress(std::int64_t now, std::int64_t before, bool has_progress) {
  // With 40 stored, a report of 30 changes nothing; without a field, a report of 0 still yields 0,
  // so the field gets created.
  if (now <= before && has_progress) return std::nullopt;
  return std::max(now, before);
}

}  // namespace colloquy::tools
