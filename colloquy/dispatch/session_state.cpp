/*
 * Builds the wording and the plan answer that the session tools send back: blank steps are
 * dropped, each status is normalized, and the tally of done steps goes into the note beside the
 * plan.
 */
#include "colloquy/dispatch/session_state.h"

#include "core/quote.h"

namespace colloquy::dispatch {

std::string_view plan_status(const std::optional<std::string>& given) {
  if (given && (*given == "in_progress" || *given == "done")) return *given == "done" ? "done" : "in_progress";
  return "pending";
}

std::string plan_note(std::size_t done, std::size_t steps) {
  return std::to_string(done) + "/" + std::to_string(steps) + " done -- checklist updated and shown to the user live";
}

core::Json plan_answer(const std::vector<PlanStep>& given) {
  core::Json plan = core::Json::array();
  std::size_t done = 0;
  for (const PlanStep& entry : given) {
    // Skipped before counting, so three entries with one blank and one done read "1/2 done".
    if (entry.step.empty()) continue;
    const std::string_view status = plan_status(entry.status);
    done += status == "done";
    plan.push_back(core::Json{{"step", entry.step}, {"status", status}});
  }
  // Read before plan is moved into the answer.
  const std::size_t steps = plan.size();
  return core::Json{{"plan", std::move(plan)}, {"note", plan_note(done, steps)}};
}

std::string unknown_topic_error(std::string_view topic) {
  return "no such reference topic " + core::text::quoted(std::string(topic));
}

}  // namespace colloquy::dispatch
