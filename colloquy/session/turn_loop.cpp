#include "colloquy/session/turn_loop.h"

#include "colloquy/session/loop.h"
#include "core/errors.h"

namespace colloquy::session {

namespace {

std::size_t position(std::int64_t at, std::size_t n) {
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
    for (std::int64_t at : planned->refused)
      if (at >= 0 && static_cast<std::uint64_t>(at) < n) refused[static_cast<std::size_t>(at)] = true;
    order.reserve(planned->order.size());
    for (std::int64_t at : planned->order) order.push_back(position(at, n));
  } else {
    order = received_order(n);
  }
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
    usage = usage || chunk->has_usage;
    if (!chunk->has_choice) continue;
    if (!chunk->finish.empty()) got.finish_with(chunk->finish);
    if (!chunk->reasoning.empty()) {
      got.add_reasoning(chunk->reasoning);
      host.show_reasoning(got.reasoning());
    }
    if (!chunk->content.empty()) got.add_content(chunk->content);
    host.show_estimate(got.estimate());
    for (const ToolFragment& f : chunk->fragments) got.add_fragment(f);
  }
  if (usage) host.tally_usage();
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
