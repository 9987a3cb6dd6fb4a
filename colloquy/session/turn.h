// The ask turn: the run notice and the prefixes of the question, the fields
// a turn resets, and the turn's steps over the session.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace colloquy::session
