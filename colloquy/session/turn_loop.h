// The model side of one turn: the rounds of the Anthropic and the
// OpenAI-compatible tool loops and the tool round they share. The session's
// values (its history, the provider's responses, tool inputs and results)
// stay with the host, which reaches them the way the session's callers may
// replace them (methods of the session object, functions of the module);
// the loop decides which step comes next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/session/openai_loop.h"
#include "core/json.h"

namespace colloquy::session {

// How an edit session's ordering runs a tool round: the positions in
// execution order, as the ordering gave them, and the positions it refused
// (their error results stay with the host).
struct CallOrder {
  std::vector<std::int64_t> order;
  std::vector<std::int64_t> refused;
};

// The steps every round of both loops takes. A tool round's calls are
// numbered 0..n-1 in the response's order; the host holds each call's
// canonical name, input and result.
class SessionHost {
 public:
  virtual ~SessionHost() = default;

  virtual void compact_history() = 0;
  // Drains the interjection queue; a message that came is folded into the
  // history.
  virtual void fold_interjections() = 0;
  // Adds the usage record of the latest response to the session's totals.
  virtual void tally_usage() = 0;
  virtual void record_narration(std::string_view text) = 0;

  // nullopt outside an edit session; else the ordering of the round's calls.
  virtual std::optional<CallOrder> edit_order() = 0;
  virtual void run_call(std::size_t i) = 0;
  // Call i's result: the ordering's error for it.
  virtual void take_refusal(std::size_t i) = 0;
  // Call i's result: one of the loop's own.
  virtual void set_result(std::size_t i, const core::Json& result) = 0;
  // Serializes every call's result for its reply, in the calls' order.
  virtual void serialize_results() = 0;

  virtual void append_user_text(std::string_view text) = 0;
  // The commit-time recheck; when it gives a follow-up, appends it as a
  // user message and returns true.
  virtual bool follow_recheck() = 0;
};

// The Anthropic Messages loop: each response is read whole; the host keeps
// the latest one.
class AnthropicHost : public SessionHost {
 public:
  virtual void move_cache_breakpoint() = 0;
  virtual void request() = 0;
  virtual std::size_t tool_uses() = 0;
  // The "text" of the response's text blocks, in order.
  virtual std::vector<std::string> reply_texts() = 0;
  virtual bool reply_hit_limit() = 0;  // stop reason "max_tokens"
  // The round's calls: the tool_use blocks, canonical names and copies of
  // their inputs.
  virtual void take_tool_uses() = 0;
  // The response as an assistant message, then the results as one user
  // message.
  virtual void append_tool_round() = 0;
  virtual void append_reply() = 0;
};

// One chunk of a chat-completions stream as the assembly reads it.
struct StreamChunk {
  bool has_usage = false;  // the host keeps the latest record
  bool has_choice = false;
  std::string finish, reasoning, content;
  std::vector<ToolFragment> fragments;
};

// The OpenAI-compatible chat-completions loop, streamed.
class OpenAIHost : public SessionHost {
 public:
  virtual RequestSettings request_settings() = 0;
  virtual void open_stream(const core::Json& extras) = 0;
  virtual std::optional<StreamChunk> next_chunk() = 0;
  virtual void show_reasoning(std::string_view reasoning) = 0;  // latest_reasoning
  virtual void show_estimate(std::int64_t estimate) = 0;        // turn_live_estimate
  virtual bool live_transcript() = 0;
  virtual std::string transcript() = 0;
  virtual void set_transcript(std::string_view text) = 0;
  virtual bool echo_reasoning() = 0;
  // The next call of the round: its canonical name, its input.
  virtual void add_call(const StreamedToolCall& call, const core::Json& input) = 0;
  virtual std::string transcript_tool_line(std::size_t i) = 0;
  // The assistant message, then one reply per call.
  virtual void append_tool_round(const core::Json& assistant) = 0;
  virtual void add_plan_nudge() = 0;
  virtual void append_message(const core::Json& message) = 0;
};

// Runs rounds until the model answers; the answer, as Markdown.
std::string run_anthropic_turn(AnthropicHost& host);
std::string run_openai_turn(OpenAIHost& host);

// One request of the OpenAI-compatible loop, read chunk by chunk.
StreamAssembly stream_turn(OpenAIHost& host);

// Runs a tool round's n calls once each, in the edit ordering's order (the
// received order outside an edit session). A call with a non-empty
// `problems[i]` (its arguments did not decode) is answered with that
// problem and not run; `problems` empty: none has one.
void run_tool_calls(SessionHost& host, std::size_t n, const std::vector<std::string>& problems);

}  // namespace colloquy::session
