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

std::string unknown_topic_error(std::string_view topic) {
  return "no such reference topic " + core::text::quoted(std::string(topic));
}

}  // namespace colloquy::dispatch
