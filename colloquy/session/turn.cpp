#include "colloquy/session/turn.h"

namespace colloquy::session {

std::string run_notice(std::string_view printed) {
  std::string out = "[RUNTIME: the user just ran ";
  out += printed;
  out +=
      " from the graph -- a fresh execution is recorded (lastExecutionParsedIR.json). If they ask about "
      "runtime/observed/traced values or what actually ran, call check_last_execution to read it; don't say you "
      "have no runs.]\n\n";
  return out;
}

std::string question_prefix(const std::optional<std::string>& resume_context,
                            const std::optional<std::string>& notice_printed) {
  std::string out = resume_context.value_or("");
  if (notice_printed) out += run_notice(*notice_printed);
  return out;
}

}  // namespace colloquy::session
