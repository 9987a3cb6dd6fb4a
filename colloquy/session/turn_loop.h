// One turn of the chat session: the ask turn's steps (the outside-edit
// sweep, the orientation cache, the question with its prefixes, the fields a
// turn resets), then the model side of it, the rounds of the Anthropic and
// the OpenAI-compatible tool loops and the tool round they share. The
// session's values (its history, the provider's responses, tool inputs and
// results) stay with the host, which reaches them the way the session's
// callers may replace them (methods of the session object, functions of the
// module); the loop decides which step comes next.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/session/openai_loop.h"
#include "core/json.h"

namespace colloquy::session {

// The notice that the user ran code from the graph, for the printed form of
// the pending value; ends in two line breaks.
std::string run_notice(std::string_view printed);

// What goes in front of the question: the resume context, then the run notice
// (each only when present), with nothing between them.
std::string question_prefix(const std::optional<std::string>& resume_context,
                            const std::optional<std::string>& notice_printed);

// A field's value after a reset: a new empty list or map (never the old one
// emptied, so a host thread holding it keeps its contents), the empty text,
// 0, false, None; a new lock of the host's threading; a new usage tally with
// every counter at 0.
enum class Fresh { list, map, text, zero, no, none, lock, usage };
// The value of a fresh field as JSON (a lock has none: null).
core::Json fresh_value(Fresh kind);
struct FieldReset {
  std::string_view name;
  Fresh value;
};

// The construction's conversation, persistence and live fields, in order.
extern const std::array<FieldReset, 29> SESSION_FIELDS;
// The per-turn reset, in order; `turn_committed_write` (the sweep's outcome)
// follows it.
extern const std::array<FieldReset, 18> TURN_RESET;
// The live view a cached orientation answer clears.
extern const std::array<FieldReset, 7> CACHE_HIT_RESET;

// The session's side of a turn; the host keeps the question, the project
// signature and the answer.
class AskHost {
 public:
  virtual ~AskHost() = default;
  virtual bool edit_session() = 0;
  // Whether files changed outside the agent since the last turn.
  virtual bool signatures_moved() = 0;
  virtual void reindex() = 0;
  // The periodic save of the parse cache; a failure of it is no failure of
  // the turn.
  virtual void save_incremental_cache() = 0;
  // The question is the orientation question and the index has a root.
  virtual bool kickoff_question() = 0;
  // Computes the project signature; false when the project has none.
  virtual bool project_signature() = 0;
  // The cached orientation answer for the signature and model, kept as the
  // answer; false on a miss (a load that fails is one).
  virtual bool cached_orientation() = 0;
  virtual void reset(std::span<const FieldReset> fields) = 0;
  virtual void set_committed_write(bool external_edit) = 0;
  // A pending run notice's printed form, consumed; nullopt when none.
  virtual std::optional<std::string> take_run_notice() = 0;
  virtual std::optional<std::string> take_resume_context() = 0;
  // Logs the question and appends it, after the prefix when there is one,
  // to the history.
  virtual void record_question(const std::optional<std::string>& prefix) = 0;
  virtual void set_answering(bool answering) = 0;
  // The provider's loop; its answer is kept.
  virtual void run_provider_loop() = 0;
  virtual void restore_model() = 0;
  virtual void save_orientation() = 0;
  virtual void log_resume_exchange() = 0;
};

// One turn: true when the answer came from the orientation cache (nothing
// of the turn was recorded), false when the model gave it.
bool run_ask_turn(AskHost& host);

// --- the model side of the turn ---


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
  bool has_fragments = false;  // read by chunk_fragments()
  std::string finish, reasoning, content;
};

// The OpenAI-compatible chat-completions loop, streamed.
class OpenAIHost : public SessionHost {
 public:
  virtual RequestSettings request_settings() = 0;
  virtual void open_stream(const core::Json& extras) = 0;
  virtual std::optional<StreamChunk> next_chunk() = 0;
  // The tool-call fragments of the chunk last given, read once its text is
  // shown (a fragment that does not convert fails after that).
  virtual std::vector<ToolFragment> chunk_fragments() = 0;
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
