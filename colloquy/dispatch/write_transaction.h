// The four write tools as transactions: a line edit and a file creation
// (snapshot, checked write with its ledger step recorded first, syntax gate,
// first-touch record, reindex, graph diff, ledger amend, receipt, narration),
// a deletion with its refresh, and a rollback of the snapshot stack; and the
// syntax gate that undoes a write that stops its file parsing.
//
// The steps that reach the editor, the map upkeep, the session and the index
// go through WriteHost, which the binding answers with the look-ups the host
// expects (module functions found at each call, session fields by attribute);
// a test answers it with a fake. Everything else (the order of the steps,
// which failures stop the call and which are reported beside a write that
// stands, the ledger entries and the receipts) is here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/dispatch/writes.h"
#include "core/json.h"

namespace colloquy::dispatch {

// A file a write aims at.
struct Target {
  std::string text;  // as the host shows it (lone surrogates encoded)
  std::string fs;    // its file-system bytes
};

// What the host says of a failure in flight.
struct HostFailure {
  std::string text;       // "<Class>: <message>"
  bool os_error = false;  // an OSError (or one of its kinds)
};

// The result of a tool: a value made here, or the answer of the host step
// that ended the call (an editor refusal, an editor result passed on as it
// is, a replaced gate's receipt), which the host hands back unchanged.
struct Answer {
  bool from_host = false;
  core::Json value;

  static Answer host() { return Answer{true, nullptr}; }
  static Answer made(core::Json value) { return Answer{false, std::move(value)}; }
};

// rollback_edit's `steps`: the number, and the value as the input gave it
// (1 when it gave none), which the receipt repeats.
struct Steps {
  std::int64_t count = 1;
  core::Json value = 1;
};

// A line edit's write: what the editor reports (at, replaced) and, after the
// write, its verdict.
struct Placed {
  core::Json at;
  core::Json replaced;  // the lines removed, an array
};
struct BlockWritten {
  Placed placed;
  std::optional<std::string> verdict;  // the syntax verdict's text; none when null
};

// A file creation by the editor: whether it wrote (else its refusal is the
// answer), and its verdict.
struct Creation {
  bool written = false;
  std::optional<std::string> verdict;
};

// One snapshot of the stack as a rollback reports it: the path's text and
// its undo_shift, printed.
struct UndoShift {
  std::string path;
  std::string undo;
};

// A rollback by the editor: its refusal's text when it refused.
struct Rolled {
  std::optional<std::string> error;
};

enum class ScopeCard { profile, definition };
enum class CallerTable { callers_of, dispatch_callers_of };

class WriteHost {
 public:
  virtual ~WriteHost() = default;

  // --- failures and the host's lock ---
  // An ordinary failure of a step (the host's error or a core error, as the
  // host names it); nothing for one that must go on up (an interrupt).
  virtual std::optional<HostFailure> failure(std::exception_ptr error) = 0;
  // Runs C++ work that needs nothing of the host without holding its lock.
  virtual void unlocked(const std::function<void()>& work) { work(); }

  // --- the tool input ---
  virtual void require_content() = 0;     // the input's content is there (else KeyError)
  virtual std::string content_text() = 0;  // ... and is text (else TypeError)
  virtual core::Json mode() = 0;          // the input's mode, "replace" when absent
  virtual Steps steps() = 0;              // rollback_edit's steps, checked as an int
  virtual Aim aim() = 0;                  // what the syntax gate reads of the input
  virtual std::string block_text() = 0;   // the input's content shown, "" when absent

  // --- the edit root and the target ---
  virtual std::string root() = 0;  // file-system bytes
  // The editor's resolve_target of the input's path against the index's
  // files; nothing when the editor refused (its map is the answer).
  virtual std::optional<Target> resolve_target() = 0;
  // The input's path joined onto the root (an absolute one as it is).
  virtual Target joined_target() = 0;

  // --- the snapshot stack ---
  virtual void take_snapshot() = 0;  // of the target, with the index's raw map
  // Pushes the snapshot taken, with its undo shift when the write has one.
  virtual void push_snapshot(const std::optional<std::string>& undo_shift) = 0;
  virtual core::Json text_before() = 0;  // the snapshot's text_before
  virtual std::size_t snapshot_count() = 0;
  // The newest `count` snapshots, newest first, each with its undo_shift when
  // it has one.
  virtual std::vector<std::optional<UndoShift>> undo_shifts(std::size_t count) = 0;

  // --- the editor's writes ---
  // Runs with the result before the file changes; what it throws fails the
  // write with nothing changed.
  using BeforeCommit = std::function<void(const Placed&)>;
  using BeforeCreate = std::function<void()>;
  // Nothing when the editor refused (its result is the answer).
  virtual std::optional<BlockWritten> apply_block(const BeforeCommit& record) = 0;
  virtual Creation create_file(const BeforeCreate& record) = 0;
  virtual core::Json created() = 0;  // the creation result's `created`
  virtual bool delete_file() = 0;    // false when the editor refused; its result is the answer either way
  virtual Rolled rollback(const Steps& steps) = 0;
  virtual std::vector<std::string> restored() = 0;  // the paths the rollback put back, printed
  // The syntax gate of the module: this file's syntax_gate unless the host
  // replaced it. Nothing when the write passes.
  virtual std::optional<Answer> gate(const std::optional<std::string>& verdict, const Target& target) = 0;

  // --- the ledger ---
  virtual core::Json ledger_append(const core::Json& entry) = 0;  // the step's number
  virtual void ledger_amend(const core::Json& n, const core::Json& fields) = 0;
  virtual void ledger_mark_rolled_back(const Steps& steps) = 0;
  virtual std::string ledger_name() = 0;

  // --- the map ---
  virtual void reindex() = 0;        // installs the new index on the session
  virtual void restore_index() = 0;  // from the raw map of the last rollback
  virtual core::Json static_diff() = 0;  // the map before against the new index's
  // --- the index before the write, and the new one ---
  virtual core::Json locate_line(const std::string& locator) = 0;  // the touched symbol, or null
  // The printed ids of the index's table entry for `id`, at most `cap`.
  virtual std::vector<std::string> caller_ids(CallerTable table, const core::Json& id, std::size_t cap) = 0;
  // [start_line, end_line] of `id` in the new index, when it holds the node.
  virtual std::optional<core::Json> now_spans(const core::Json& id) = 0;
  // A card of the index before the write, clipped.
  virtual core::Json scope_card(ScopeCard card, const core::Json& scope) = 0;
  virtual std::string alias_text(std::string_view text) = 0;

  // --- the session ---
  virtual void first_touch(const core::Json& text_before) = 0;  // unless the target has an entry
  virtual void note_touched_scope(const core::Json& id) = 0;
  virtual bool scope_cards_pending() = 0;  // a session that has not shown this turn's cards
  virtual void mark_scope_cards_shown() = 0;
  virtual bool exec_enabled() = 0;
  virtual void mark_committed() = 0;  // turn_committed_write
  virtual void reset_revert_count() = 0;
  virtual std::int64_t raise_revert_count() = 0;  // the new count
  // The narration of a write as a diff; before and after are the file's texts.
  virtual void narrate(std::string_view before, std::string_view after) = 0;

  // --- the host page files ---
  virtual std::vector<std::string> host_page_files() = 0;
  virtual std::string module_dir() = 0;  // file-system bytes
};

// The four tools, after the write preamble (the root, the map before, the
// snapshot stack).
Answer edit_lines(WriteHost& host);
Answer create_file(WriteHost& host);
Answer delete_file(WriteHost& host);
Answer rollback_edit(WriteHost& host);

// The syntax gate of a write just pushed on the stack: nothing when its
// verdict passes, else the revert receipt once the write is undone, the
// index restored and the revert recorded.
std::optional<core::Json> syntax_gate(WriteHost& host, const std::optional<std::string>& verdict,
                                      std::string_view target);

}  // namespace colloquy::dispatch
