// Context compaction over the sizes and roles of a history: when to compact,
// where to cut, the note that replaces the old part, the summary request's
// text, and the stubbing of old tool results.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace colloquy::session {

inline constexpr std::int64_t COMPACT_HIGH_TOKENS = 128000;
inline constexpr std::int64_t COMPACT_TAIL_ROUNDS = 3;
inline constexpr std::int64_t COMPACT_TAIL_MAX_TOKENS = 40000;
inline constexpr std::int64_t COMPACT_LOW_TOKENS = 64000;
inline constexpr std::int64_t SUMMARY_MAX_TOKENS = 12000;
inline constexpr std::string_view STUB_MARK = "[context-evicted]";
extern const std::string_view COMPACTION_PROMPT;

// What compaction needs of one message: its measured length (characters of
// its plain JSON text), whether its role is "assistant" or "system", and
// whether it is a note an earlier compaction left (string content that
// begins like one).
struct MessageFacts {
  std::int64_t length = 0;
  bool assistant = false;
  bool system = false;
  bool note = false;
};

struct CompactionPlan {
  enum class Action { none, stub_only, summarize };
  Action action = Action::none;
  std::size_t head = 0;    // summarize: the old part is [head, cut)
  std::size_t cut = 0;
  std::size_t cutoff = 0;  // stub_only: the start of the latest round
};

// The sum of the lengths integer-divided by 4.
std::int64_t estimate_tokens(const std::vector<MessageFacts>& history, std::size_t from = 0);
CompactionPlan plan_compaction(const std::vector<MessageFacts>& history);
// The index of the last assistant message, if any.
std::optional<std::size_t> latest_round(const std::vector<MessageFacts>& history);

// The error text of a failed summary: "<type>: <message>" cut to 200 characters.
std::string failure_text(std::string_view type_name, std::string_view message);
std::string summary_note(std::string_view summary, const std::optional<std::string>& archive, std::string_view users);
std::string drop_note(std::string_view error, const std::optional<std::string>& archive, std::string_view users);
std::string drop_line(std::string_view error, std::size_t removed);
inline constexpr std::string_view kCompactingNote = "_(compacting earlier context...)_\n";
inline constexpr std::string_view kDroppedNote = "_(compaction failed -- dropped earlier context, continuing)_\n";

// What a compaction reads and changes of its session, in the order the
// compaction asks.
class CompactionHost {
 public:
  // A summary's text, or the error text (failure_text) of a failed request.
  struct Summary {
    std::string text, error;
  };

  virtual ~CompactionHost() = default;
  // The facts of the history's messages as they are now.
  virtual std::vector<MessageFacts> facts() = 0;
  virtual void stub_old_results(std::size_t cutoff) = 0;
  virtual bool live_transcript() = 0;
  virtual void add_to_transcript(std::string_view note) = 0;
  virtual std::string user_messages_block() = 0;
  // The old part is [head, cut) of the history.
  virtual void set_aside(std::size_t head, std::size_t cut) = 0;
  virtual Summary summarize(std::string_view users) = 0;
  // Keeps the old part and the summary ("" when none) on disk; the archive's name.
  virtual std::optional<std::string> archive(std::string_view summary) = 0;
  // One line on the error stream.
  virtual void report(std::string_view line) = 0;
  virtual bool keeps_folded() = 0;
  virtual void fold_old() = 0;
  // Puts one user message with the note in the old part's place, and marks
  // the user log's length.
  virtual void replace_old(std::string_view note) = 0;
};

// The size check at the top of every round: nothing while the history is
// small, else stubs of old results, or the old part summarized (or dropped
// when the summary fails) and then stubs while it is still too large.
void compact_history(CompactionHost& host);

// The single user message of the summary request.
std::string summary_request(std::string_view transcript, std::string_view users);
// The summary in a reply read as JSON: an OpenAI-compatible message's
// "content" stripped, else its "reasoning_content" stripped (each a text or
// null); the "text" of an Anthropic reply's blocks of "type" "text", joined
// and stripped.
std::string openai_summary(const core::Json& message);
std::string anthropic_summary(const core::Json& blocks);

// --- stubbing ---

// One tool call of the history's assistant messages, in history order.
struct StubCall {
  std::string id_key;
  std::string name;  // "?" for a call without one
  std::string key;   // its key argument (at most 50 characters)
};

// The calls of an assistant message's "tool_calls" read as JSON, each with
// "id" (its id key) and "function" (null, or "name", the host's text or null,
// and "arguments", a text or null), as stub labels: the arguments parsed for
// the key argument ("{}" when there are none, an empty map when they do not
// parse).
std::vector<StubCall> stub_calls(const core::Json& calls);

// One tool result before the cutoff: a tool message, or a tool_result block
// of a user message (`slot` is its place among the message's results).
struct ResultSlot {
  std::string id_key;
  bool stubbed = false;  // its content already begins with STUB_MARK
};

std::string stub_text(std::string_view name, std::string_view key);

// Replaces the payloads of old results, oldest message first, until the total
// is at most 4 * COMPACT_LOW_TOKENS. `results[i]` lists message i's results
// (empty for a message that holds none). `replace(i, texts)` writes the stub
// texts of message i's unstubbed results (pairs of slot and text) and returns
// the message's new length.
using ReplaceResults =
    std::function<std::int64_t(std::size_t, const std::vector<std::pair<std::size_t, std::string>>&)>;
void stub_old_results(std::vector<std::int64_t> lengths, const std::vector<std::vector<ResultSlot>>& results,
                      const std::vector<StubCall>& calls, std::int64_t cutoff, const ReplaceResults& replace);

}  // namespace colloquy::session
