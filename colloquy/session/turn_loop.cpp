/*
 * Drives one chat turn from question to answer by calling a host in a fixed order, with the
 * session's data left on the host's side. run_ask_turn either answers from the orientation cache
 * or records the question, resets the per-turn fields and hands over to the host's provider loop.
 * Both model loops repeat one round: compact the history, fold in interjections, ask the model,
 * then run its tool calls through run_tool_calls and go round again. A round without tool calls
 * ends the turn unless the reply was cut off or the recheck adds a follow-up.
 */
#include "colloquy/session/turn_loop.h"

#include "colloquy/session/loop.h"
#include "colloquy/session/usage.h"
#include "core/errors.h"

namespace colloquy::session {

core::Json fresh_value(Fresh kind) {
  switch (kind) {
    case Fresh::list: return core::Json::array();
    case Fresh::map: return core::Json::object();
    case Fresh::text: return "";
    case Fresh::zero: return 0;
    case Fresh::no: return false;
    // Null stands for both kinds: a lock has no JSON form, so whoever reads this value must tell
    // the two apart by the Fresh kind.
    case Fresh::none:
    case Fresh::lock: return nullptr;
    case Fresh::usage: {
      core::Json usage = core::Json::object();
      for (std::string_view key : USAGE_KEYS) usage[std::string(key)] = 0;
      return usage;
    }
  }
  return nullptr;
}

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

// Session-wide fields such as messages, usage and pending_interjections are not listed, so this
// reset carries them over from turn to turn.
const std::array<FieldReset, 18> TURN_RESET{{
    {"pending_selection", Fresh::list}, {"_turn_runtime", Fresh::none},     {"latest_reasoning", Fresh::text},
    {"plan", Fresh::list},              {"_plan_nudged", Fresh::no},        {"transcript", Fresh::text},
    {"live_activity", Fresh::list},     {"_activity_seq", Fresh::zero},     {"progress", Fresh::zero},
    {"live_narration", Fresh::list},    {"_narration_seq", Fresh::zero},    {"turn_output_tokens", Fresh::zero},
    {"turn_live_estimate", Fresh::zero}, {"edited_originals", Fresh::map},  {"_commit_rechecks", Fresh::zero},
    {"_scope_card_shown", Fresh::no},   {"_commit_cards_shown", Fresh::no}, {"_touched_scopes", Fresh::list},
}};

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

std::string question_prefix(const std::optional<std::string>& resume_context,
                            const std::optional<std::string>& notice_printed) {
  std::string out = resume_context.value_or("");
  if (notice_printed) out += run_notice(*notice_printed);
  return out;
}

bool run_ask_turn(AskHost& host) {
  bool external_edit = false;
  const bool edit = host.edit_session();
  // Signatures are checked only in an edit session. Reindexing comes first, so the steps below
  // start from an index that has the outside edits.
  if (edit && host.signatures_moved()) {
    host.reindex();
    external_edit = true;
  }
  host.save_incremental_cache();
  const bool kickoff = host.kickoff_question() && edit;
  // The signature is computed only for a kickoff question in an edit session, and the cache is
  // consulted only with a signature. The flag is kept because it also decides, after the loop
  // returns normally, whether the new answer is saved.
  const bool signed_project = kickoff && host.project_signature();
  if (signed_project && host.cached_orientation()) {
    // A hit returns before the run notice and the resume context are taken, so both stay pending
    // for a later turn that reaches the model.
    host.reset(CACHE_HIT_RESET);
    return true;
  }
  const std::optional<std::string> notice = host.take_run_notice();
  const std::optional<std::string> resume = host.take_resume_context();
  host.record_question(notice || resume ? std::optional<std::string>(question_prefix(resume, notice)) : std::nullopt);
  host.reset(TURN_RESET);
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
  if (signed_project) host.save_orientation();
  host.log_resume_exchange();
  return false;
}


namespace {

std::size_t position(std::int64_t at, std::size_t n) {
  // The sign is tested before the cast, since a negative value would turn into a huge index. With
  // n = 3, positions 0 to 2 pass and 3 throws.
  if (at < 0 || static_cast<std::uint64_t>(at) >= n)
    throw core::IndexError("edit order position " + std::to_string(at) + " is not a call of the round");
  return static_cast<std::size_t>(at);
}

std::vector<std::size_t> received_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

// The round's replies reach the history only after every call ran, so the
// history never holds a call without its reply.
void openai_tool_round(OpenAIHost& host, const StreamAssembly& got, const std::vector<StreamedToolCall>& calls) {
  host.record_narration(got.text());
  const core::Json assistant = assistant_message(got.text(), got.reasoning(), host.echo_reasoning(), calls);
  std::vector<std::string> problems(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    CallInput input = decode_arguments(calls[i].arguments);
    problems[i] = std::move(input.problem);
    // A call whose arguments did not decode is still added, with an empty object as its input, so
    // the host's numbering stays in step with problems and the call can be answered with its
    // error.
    host.add_call(calls[i], problems[i].empty() ? input.value : core::Json::object());
  }
  run_tool_calls(host, calls.size(), problems);
  host.serialize_results();
  if (host.live_transcript()) {
    std::string transcript = host.transcript();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string line = host.transcript_tool_line(i);
      if (line.empty()) continue;
      transcript += line;
      transcript += '\n';
    }
    transcript += '\n';
    host.set_transcript(transcript);
  }
  host.append_tool_round(assistant);
  host.add_plan_nudge();
}

}  // namespace

void run_tool_calls(SessionHost& host, std::size_t n, const std::vector<std::string>& problems) {
  std::vector<bool> refused(n, false);
  std::vector<std::size_t> order;
  if (std::optional<CallOrder> planned = host.edit_order()) {
    // Refusals out of range are dropped, while a bad position in the order throws. It throws while
    // the list is still being built, so no call of the round has run by then.
    for (std::int64_t at : planned->refused)
      if (at >= 0 && static_cast<std::uint64_t>(at) < n) refused[static_cast<std::size_t>(at)] = true;
    order.reserve(planned->order.size());
    for (std::int64_t at : planned->order) order.push_back(position(at, n));
  } else {
    order = received_order(n);
  }
  // A position is handled only if the order names it; being refused is not enough. Undecodable
  // arguments win over a refusal. With order {2, 0, 1}, refused {0} and no problems, call 2 runs,
  // call 0 takes its refusal, then call 1 runs.
  for (std::size_t i : order) {
    if (!problems.empty() && !problems[i].empty())
      host.set_result(i, undecodable_arguments(problems[i]));
    else if (refused[i])
      host.take_refusal(i);
    else
      host.run_call(i);
  }
}

std::string run_anthropic_turn(AnthropicHost& host) {
  for (;;) {
    host.compact_history();
    host.fold_interjections();
    host.move_cache_breakpoint();
    host.request();
    host.tally_usage();
    if (const std::size_t uses = host.tool_uses(); uses > 0) {
      host.record_narration(joined_text(host.reply_texts()));
      host.take_tool_uses();
      run_tool_calls(host, uses, {});
      host.serialize_results();
      host.append_tool_round();
      continue;
    }
    // The reply joins the history before either follow-up, so a user message added next stands
    // after the reply it refers to.
    host.append_reply();
    // The stop reason counts only in a round without tools.
    if (host.reply_hit_limit()) {
      host.append_user_text(CONTINUE_TEXT);
      continue;
    }
    if (host.follow_recheck()) continue;
    return joined_text(host.reply_texts());
  }
}

StreamAssembly stream_turn(OpenAIHost& host) {
  host.open_stream(request_extras(host.request_settings()));
  StreamAssembly got;
  bool usage = false;
  while (std::optional<StreamChunk> chunk = host.next_chunk()) {
    // Usage is only noted here and tallied once after the stream, because the host keeps the
    // latest record. Tallying at each chunk would count one request several times when the record
    // is repeated.
    usage = usage || chunk->has_usage;
    if (!chunk->has_choice) continue;
    if (!chunk->finish.empty()) got.finish_with(chunk->finish);
    if (!chunk->reasoning.empty()) {
      got.add_reasoning(chunk->reasoning);
      host.show_reasoning(got.reasoning());
    }
    if (!chunk->content.empty()) got.add_content(chunk->content);
    host.show_estimate(got.estimate());
    if (!chunk->has_fragments) continue;
    for (const ToolFragment& f : host.chunk_fragments()) got.add_fragment(f);
  }
  if (usage) host.tally_usage();
  // The live estimate is cleared only after the reported counts are tallied, and also when the
  // stream carried none.
  host.show_estimate(0);
  return got;
}

std::string run_openai_turn(OpenAIHost& host) {
  for (;;) {
    host.compact_history();
    host.fold_interjections();
    const StreamAssembly got = stream_turn(host);
    if (host.live_transcript()) {
      host.show_reasoning("");
      host.set_transcript(with_reasoning(host.transcript(), got.reasoning()));
    }
    // An empty list sends the round down the answer path, even if tool fragments arrived in the
    // stream.
    const std::vector<StreamedToolCall> calls = usable_calls(got.calls(), got.finish());
    if (!calls.empty()) {
      openai_tool_round(host, got, calls);
      continue;
    }
    host.append_message(assistant_message(got.text(), got.reasoning(), host.echo_reasoning(), {}));
    if (got.finish() == "length") {
      host.append_user_text(OPENAI_CONTINUE_TEXT);
      continue;
    }
    if (host.follow_recheck()) continue;
    return answer_text(got.text(), got.reasoning());
  }
}

}  // namespace colloquy::session
