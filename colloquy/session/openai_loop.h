// The plain parts of the OpenAI-compatible tool loop: the extras of a
// request, the assembly of one streamed response, the history records of a
// round and the answer a round gives.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::session {

inline constexpr std::string_view OPENAI_CONTINUE_TEXT =
    "(your response hit the output limit -- continue: keep the preamble short, and if you were writing a large "
    "file, split it into smaller edit_lines/create_file calls across turns instead of one big one)";

// What decides a request's extra arguments.
struct RequestSettings {
  std::optional<std::int64_t> max_output_tokens;  // nullopt: unset or 0
  bool openai_native = false;
  std::string model_id;  // the current one
  std::string deepseek_effort;
};

// The named arguments a request carries beyond the fixed ones, in order.
core::Json request_extras(const RequestSettings& settings);

// One tool call of a streamed response.
struct StreamedToolCall {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string arguments;
};

// One tool-call fragment of a delta; empty texts change nothing.
struct ToolFragment {
  std::optional<std::int64_t> index;  // nullopt: the fragment carries none
  std::string id;
  bool has_function = false;
  std::string name;
  std::string arguments;
};

// One streamed response, fed chunk by chunk.
class StreamAssembly {
 public:
  void finish_with(std::string_view finish);   // a non-empty finish reason
  void add_reasoning(std::string_view piece);  // a non-empty reasoning fragment
  void add_content(std::string_view piece);    // a non-empty content fragment
  void add_fragment(const ToolFragment& fragment);

  // Code points of reasoning and visible text so far, integer-divided by 5.
  std::int64_t estimate() const { return live_ / 5; }
  const std::string& text() const { return text_; }
  const std::string& reasoning() const { return reasoning_; }
  const std::optional<std::string>& finish() const { return finish_; }
  // Ascending index; the slot of fragments without an index comes last.
  std::vector<StreamedToolCall> calls() const;

 private:
  std::string text_, reasoning_;
  std::optional<std::string> finish_;
  std::int64_t live_ = 0;
  std::map<std::int64_t, StreamedToolCall> numbered_;
  std::optional<StreamedToolCall> unnumbered_;
};

// A call that has a non-empty id and name.
bool usable(const StreamedToolCall& call);
// The calls that run: none when the response hit the output limit.
std::vector<StreamedToolCall> usable_calls(const std::vector<StreamedToolCall>& calls,
                                           const std::optional<std::string>& finish);

// A call's input from its argument text: the decoded value ({} for empty
// text), or why the text does not decode (not JSON, NaN or Infinity, a lone
// surrogate escape, an integer past 64 bits); the model is told, nothing runs.
struct CallInput {
  core::Json value;
  std::string problem;  // empty: value holds the input
};
CallInput decode_arguments(std::string_view text);

// The result a call whose arguments do not decode answers with.
core::Json undecodable_arguments(std::string_view problem);

// The assistant message of a round; "tool_calls" only when calls is not
// empty; "reasoning_content" only in an echoing session with reasoning.
core::Json assistant_message(std::string_view text, std::string_view reasoning, bool echo_reasoning,
                             const std::vector<StreamedToolCall>& calls);
core::Json user_message(std::string_view content);

// The turn's answer: the visible text as received, else the trimmed reasoning.
std::string answer_text(std::string_view text, std::string_view reasoning);

// The transcript after a round's reasoning: its trimmed text and a line break,
// when there is any.
std::string with_reasoning(std::string_view transcript, std::string_view reasoning);

}  // namespace colloquy::session
