/*
 * Runs one ask turn against an AskHost, which does the actual work on the session. run_ask_turn
 * refreshes a changed index, then either finishes early from a cached orientation or records the
 * question, resets the turn's fields and runs the provider loop. The two reset tables it passes to
 * host.reset decide what each path clears, and question_prefix builds the text put ahead of the
 * question.
 */
#include "colloquy/session/turn.h"

namespace colloquy::session {

const std::array<FieldReset, 29> SESSION_FIELDS{{
    {"messages", Fresh::list},          {"latest_reasoning", Fresh::text},   {"plan", Fresh::list},
    {"_plan_nudged", Fresh::no},        {"transcript", Fresh::text},         {"remember_chat", Fresh::no},
    {"display_log", Fresh::list},       {"chat_history_path", Fresh::none},  {"resume_dir", Fresh::none},
    {"_resume_context", Fresh::none},   {"user_log", Fresh::list},           {"_run_start", Fresh::zero},
    {"_log_mark", Fresh::zero},         {"keep_folded", Fresh::no},          {"folded_messages", Fresh::list},
    {"pending_interjections", Fresh::list}, {"_interject_lock", Fresh::lock}, {"live_activity", Fresh::list},
    {"progress", Fresh::zero},          {"_activity_seq", Fresh::zero},      {"live_narration", Fresh::list},
    {"_narration_seq", Fresh::zero},    {"answering", Fresh::no},            {"pending_selection", Fresh::list},
    {"_turn_runtime", Fresh::none},     {"_pending_run_notice", Fresh::none}, {"usage", Fresh::usage},
    {"turn_output_tokens", Fresh::zero}, {"turn_live_estimate", Fresh::zero},
}};

// Leaves out messages, user_log and _run_start, so the question recorded just before this reset
// survives it. The last five fields, from edited_originals on, are not in SESSION_FIELDS.
const std::array<FieldReset, 18> TURN_RESET{{
    {"pending_selection", Fresh::list}, {"_turn_runtime", Fresh::none},     {"latest_reasoning", Fresh::text},
    {"plan", Fresh::list},              {"_plan_nudged", Fresh::no},        {"transcript", Fresh::text},
    {"live_activity", Fresh::list},     {"_activity_seq", Fresh::zero},     {"progress", Fresh::zero},
    {"live_narration", Fresh::list},    {"_narration_seq", Fresh::zero},    {"turn_output_tokens", Fresh::zero},
    {"turn_live_estimate", Fresh::zero}, {"edited_originals", Fresh::map},  {"_commit_rechecks", Fresh::zero},
    {"_scope_card_shown", Fresh::no},   {"_commit_cards_shown", Fresh::no}, {"_touched_scopes", Fresh::list},
}};

// A subset of TURN_RESET: the counters behind activity and narration, the token counts and the
// commit fields keep their values, as no provider loop runs on this path.
const std::array<FieldReset, 7> CACHE_HIT_RESET{{
    {"pending_selection", Fresh::list}, {"latest_reasoning", Fresh::text}, {"plan", Fresh::list},
    {"transcript", Fresh::text},        {"live_activity", Fresh::list},    {"live_narration", Fresh::list},
    {"progress", Fresh::zero},
}};

std::string run_notice(std::string_view printed) {
  std::string out = "[RUNTIME: the user just ran ";
  out += printed;
  out +=
      " from the graph -- a fresh execution is recorded (lastExecutionParsedIR.json). If they ask about "
      "runtime/observed/traced values or what actually ran, call check_last_execution to read it; don't say you "
      "have no runs.]\n\n";
  return out;
}

// The resume context comes first and the run notice last, whose closing blank line separates it
// from the question. Gives "" when both are absent.
std::string question_prefix(const std::optional<std::string>& resume_context,
                            const std::optional<std::string>& notice_printed) {
  std::string out = resume_context.value_or("");
  if (notice_printed) out += run_notice(*notice_printed);
  return out;
}

// Returns true when the cached orientation ended the turn, false after a full provider loop. An
// exception from the loop passes through to the caller.
bool run_ask_turn(AskHost& host) {
  bool external_edit = false;
  const bool edit = host.edit_session();
  if (edit && host.signatures_moved()) {
    host.reindex();
    external_edit = true;
  }
  host.save_incremental_cache();
  // The host is asked before edit is tested, so kickoff_question runs on every turn; TreeAskHost
  // also stores the source root in it.
  const bool kickoff = host.kickoff_question() && edit;
  const bool signed_project = kickoff && host.project_signature();
  // A hit returns before the run notice and resume context are taken, so this function leaves both
  // pending for a later turn.
  if (signed_project && host.cached_orientation()) {
    host.reset(CACHE_HIT_RESET);
    return true;
  }
  const std::optional<std::string> notice = host.take_run_notice();
  const std::optional<std::string> resume = host.take_resume_context();
  // With neither text, nullopt tells the host to record the question unchanged.
  host.record_question(notice || resume ? std::optional<std::string>(question_prefix(resume, notice)) : std::nullopt);
  host.reset(TURN_RESET);
  // TURN_RESET does not cover this flag, so it is set on each full turn; a reindex above makes it
  // start as true.
  host.set_committed_write(external_edit);
  host.set_answering(true);
  try {
    host.run_provider_loop();
  } catch (...) {
    // However the loop ends, the turn stops answering and the model returns
    // from an escalation.
    host.set_answering(false);
    host.restore_model();
    throw;
  }
  host.set_answering(false);
  host.restore_model();
  // Reached only if the loop did not throw, so a failed turn saves no orientation.
  if (signed_project) host.save_orientation();
  host.log_resume_exchange();
  return false;
}

}  // namespace colloquy::session
