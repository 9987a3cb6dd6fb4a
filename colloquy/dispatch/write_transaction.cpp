#include "colloquy/dispatch/write_transaction.h"

#include <algorithm>

#include "colloquy/dispatch/results.h"
#include "colloquy/settings/env.h"
#include "colloquy/tools/git_guard.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "editor/editor.h"

namespace colloquy::dispatch {

namespace {

namespace tl = colloquy::tools;

core::Json error_map(std::string_view message) {
  core::Json out = core::Json::object();
  out["error"] = std::string(message);
  return out;
}

// The host's type name of a value, for the messages of its argument checks.
std::string host_type(const core::Json& v) {
  if (v.is_null()) return "NoneType";
  if (v.is_boolean()) return "bool";
  if (v.is_number_integer() || core::is_big_int(v)) return "int";
  if (v.is_number_float()) return "float";
  if (v.is_string()) return "str";
  if (core::is_tuple(v)) return "tuple";
  if (core::is_set(v)) return "set";
  return v.is_array() ? "list" : "dict";
}

// A value the host checks as an int: an int of 64 bits (a bool counts).
std::int64_t int_of(const core::Json& v, const char* what) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (core::is_big_int(v)) throw core::OverflowError("Python int too large to convert to C long");
  throw core::TypeError(std::string(what) + " must be int, not " + host_type(v));
}

// The host's str() of a value as the receipts print it; null prints as "".
std::string printed(const core::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::string();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_float()) return core::float_repr(v.get<double>());
  if (core::is_big_int(v)) return core::big_int_text(v);
  return core::dumps(v);
}

std::size_t length_of(const core::Json& v) {
  if (const core::Json* items = core::sequence_items(v)) return items->size();
  if (v.is_object()) return v.size();
  if (v.is_string()) return core::text::cp_len(v.get_ref<const std::string&>());
  throw core::TypeError("object of type '" + host_type(v) + "' has no len()");
}

std::vector<std::string> short_names(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(short_name(id));
  return out;
}

// The names a map delta lists as added; none when it lists none.
std::vector<std::string> symbols_added(const core::Json& delta) {
  std::vector<std::string> out;
  if (!delta.is_object()) return out;
  const auto found = delta.find("symbols_added");
  if (found == delta.end()) return out;
  const core::Json* items = core::sequence_items(*found);
  if (!items) throw core::TypeError("symbols_added must be a list, not " + host_type(*found));
  for (const core::Json& name : *items) {
    if (!name.is_string()) throw core::TypeError("symbols_added must be str, not " + host_type(name));
    out.push_back(name.get<std::string>());
  }
  return out;
}

// The write tools refuse a repository's own files before anything else; a
// folder outside the root is refused by the editor, never walked.
std::optional<std::string> git_refusal(WriteHost& host, const std::string& root, const Target& target,
                                       bool deletion) {
  bool refused = false;
  host.unlocked([&] {
    refused = tl::touches_git(root, target.fs) ||
              (deletion && editor::within_root(root, target.fs) && tl::holds_git(target.fs));
  });
  if (!refused) return std::nullopt;
  return tl::git_refusal(target.text);
}

// The target below the root, "/"-separated, as the index keys its files.
std::string relative_target(const std::string& root, const Target& target) {
  const std::string abs = core::paths::abspath(target.fs);
  const std::optional<std::string> rel = core::paths::relative_to(abs, core::paths::abspath(root));
  return core::text::fsdecode(rel ? *rel : abs);
}

bool host_page(WriteHost& host, const std::string& root, const Target& target) {
  const std::vector<std::string> pages = host.host_page_files();
  if (pages.empty()) return false;
  return host_page_write(root, host.module_dir(), target.text, pages);
}

// A failure the host reports as ordinary, or a rethrow of the one in flight.
// Call it inside a catch block.
HostFailure ordinary_failure(WriteHost& host) {
  std::optional<HostFailure> failure = host.failure(std::current_exception());
  if (!failure) throw;
  return *failure;
}

// A failure after the file changed: the write stands on disk and in the
// ledger, so the answer says so rather than inviting the model to send it
// again. `receipt` holds what was known of the success receipt.
Answer written_anyway(core::Json receipt, const Target& target, std::string_view note, bool reindexed,
                      const HostFailure& failure) {
  receipt["on_disk"] = short_name(target.text) + std::string(WRITE_STANDS);
  receipt["failed_after_write"] = failure.text;
  receipt["note"] = std::string(reindexed ? note : NOT_REINDEXED);
  return Answer::made(std::move(receipt));
}

std::string ledger_step(WriteHost& host, const core::Json& n) {
  const std::int64_t step = int_of(n, "step");
  return ledger_text(step, host.ledger_name());
}

// The refresh and the graph diff of a write; the diff goes into its ledger
// step, recorded before the write with none.
core::Json reindex_and_diff(WriteHost& host, const core::Json& n, bool& reindexed) {
  host.reindex();
  reindexed = true;
  core::Json delta = host.static_diff();
  core::Json amend = core::Json::object();
  amend["static_diff"] = delta;
  host.ledger_amend(n, amend);
  return delta;
}

// The scope cards of the turn's first edit; the flag goes up before they are
// built and stays up when they fail.
void attach_scope_cards(WriteHost& host, core::Json& receipt, const core::Json& scope) {
  host.mark_scope_cards_shown();
  try {
    receipt["scope_profile"] = host.scope_card(ScopeCard::profile, scope);
    receipt["scope_definition"] = host.scope_card(ScopeCard::definition, scope);
    std::string note = host.alias_text(SCOPE_NOTE_HEAD);
    note += short_name(printed(scope));
    note += host.alias_text(SCOPE_NOTE_TAIL);
    receipt["scope_note"] = std::move(note);
  } catch (...) {
    ordinary_failure(host);
  }
}

struct Callers {
  std::vector<std::string> direct, dispatch;
};

void touched_hints(WriteHost& host, core::Json& receipt, const core::Json& touched, const Callers& callers,
                   const core::Json& delta) {
  host.note_touched_scope(touched);
  const std::string shown = short_name(printed(touched));
  receipt["touched_symbol"] = shown;
  receipt["callers_of_touched"] = callers.direct.empty() ? core::Json(NONE_RECORDED) : core::Json(callers.direct);
  if (!callers.dispatch.empty()) receipt["possible_dispatch_callers_of_touched"] = callers.dispatch;
  if (std::optional<core::Json> spans = host.now_spans(touched)) {
    receipt["touched_symbol_now_spans"] = std::move(*spans);
    return;
  }
  receipt["symbol_gone"] = symbol_gone(shown, symbols_added(delta));
}

// The diff bubble of a line edit; a file that cannot be read back, or a
// narration that fails on the file system, shows none.
void narrate_edit(WriteHost& host, const Target& target, const core::Json& before) {
  try {
    std::string after;
    host.unlocked([&] { after = core::read_text(target.fs); });
    host.narrate(printed(before), after);
  } catch (...) {
    if (!ordinary_failure(host).os_error) throw;
  }
}

// The receipt of a line edit from the ledger step on; what fails in here is
// reported beside the write, which stands.
Answer finish_edit(WriteHost& host, core::Json receipt, const std::string& root, const Target& target,
                   const std::string& rel, const core::Json& n, const core::Json& touched) {
  bool reindexed = false;
  try {
    receipt["ledger"] = ledger_step(host, n);
    const core::Json before = host.text_before();
    host.first_touch(before.is_null() ? core::Json("") : before);
    Callers callers;
    if (!touched.is_null()) {
      callers.direct = short_names(host.caller_ids(CallerTable::callers_of, touched, CALLERS_SHOWN));
      callers.dispatch =
          short_names(host.caller_ids(CallerTable::dispatch_callers_of, touched, DISPATCH_CALLERS_SHOWN));
    }
    const core::Json delta = reindex_and_diff(host, n, reindexed);
    receipt["static_diff"] = delta;
    receipt["note"] = std::string(EDIT_NOTE);
    receipt["syntax"] = "ok";
    if (host_page(host, root, target)) receipt["heads_up"] = std::string(HOST_PAGE_HEADS_UP);
    if (host.scope_cards_pending() && colloquy::settings::scope_cards())
      attach_scope_cards(host, receipt, touched.is_null() ? core::Json(rel) : touched);
    if (!touched.is_null()) touched_hints(host, receipt, touched, callers, delta);
    if (host.exec_enabled()) receipt["note"] = std::string(EDIT_NOTE) + std::string(EXEC_HINT);
    narrate_edit(host, target, before);
  } catch (...) {
    const HostFailure failure = ordinary_failure(host);
    return written_anyway(std::move(receipt), target, EDIT_NOTE, reindexed, failure);
  }
  return Answer::made(std::move(receipt));
}

}  // namespace

Answer edit_lines(WriteHost& host) {
  const std::optional<Target> target = host.resolve_target();
  if (!target) return Answer::host();
  const std::string root = host.root();
  if (std::optional<std::string> refused = git_refusal(host, root, *target, false))
    return Answer::made(error_map(*refused));
  host.require_content();
  host.take_snapshot();
  const core::Json mode = host.mode();
  const std::vector<std::string> put_in = content_lines(host.content_text());
  const std::string rel = relative_target(root, *target);
  // The ledger step goes to disk before the file changes, so a process
  // killed at any point never leaves a write the ledger does not hold; the
  // static diff is added once the reindex has made it.
  core::Json n, touched;
  const auto record_step = [&](const Placed& placed) {
    touched = host.locate_line(rel + ":" + printed(placed.at));
    core::Json entry = core::Json::object();
    entry["path"] = target->text;
    entry["mode"] = mode;
    entry["at"] = placed.at;
    entry["removed"] = placed.replaced;
    entry["put_in"] = put_in;
    entry["touched"] = touched;
    entry["static_diff"] = nullptr;
    n = host.ledger_append(entry);
  };
  const std::optional<BlockWritten> written = host.apply_block(record_step);
  if (!written) return Answer::host();
  const Placed& placed = written->placed;
  const std::int64_t at = int_of(placed.at, "at");
  const std::size_t removed = length_of(placed.replaced);
  const std::string mode_text = mode.is_string() ? mode.get<std::string>() : std::string();
  auto [shift, undo] = line_shifts(at, static_cast<std::int64_t>(removed), static_cast<std::int64_t>(put_in.size()),
                                   mode_text);
  host.push_snapshot(undo);
  if (std::optional<Answer> gate = host.gate(written->verdict, *target)) return *gate;

  core::Json applied = core::Json::object();
  applied["path"] = short_name(target->text);
  applied["at_line"] = placed.at;
  applied["mode"] = mode;
  core::Json receipt = core::Json::object();
  receipt["applied"] = std::move(applied);
  receipt["lines_shifted"] = std::move(shift);
  receipt["replaced_lines_were"] = removed ? placed.replaced : core::Json(PURE_INSERT);
  return finish_edit(host, std::move(receipt), root, *target, rel, n, touched);
}

Answer create_file(WriteHost& host) {
  const Target target = host.joined_target();
  const std::string root = host.root();
  if (std::optional<std::string> refused = git_refusal(host, root, target, false))
    return Answer::made(error_map(*refused));
  const std::string content = host.content_text();
  std::vector<std::string> lines = content_lines(content);
  if (lines.size() > CREATED_LINES_KEPT) lines.resize(CREATED_LINES_KEPT);
  host.take_snapshot();
  // As for edit_lines: the step is on disk before the file is.
  core::Json n;
  const auto record_step = [&] {
    core::Json entry = core::Json::object();
    entry["path"] = target.text;
    entry["mode"] = "create";
    entry["put_in"] = lines;
    entry["static_diff"] = nullptr;
    n = host.ledger_append(entry);
  };
  const Creation made = host.create_file(record_step);
  if (!made.written) return Answer::host();
  host.push_snapshot(std::nullopt);
  if (std::optional<Answer> gate = host.gate(made.verdict, target)) return *gate;

  core::Json receipt = core::Json::object();
  receipt["created"] = host.created();
  bool reindexed = false;
  try {
    receipt["ledger"] = ledger_step(host, n);
    host.first_touch(nullptr);
    receipt["static_diff"] = reindex_and_diff(host, n, reindexed);
    receipt["note"] = std::string(CREATE_NOTE);
    receipt["syntax"] = "ok";
    host.narrate("", content);
  } catch (...) {
    const HostFailure failure = ordinary_failure(host);
    return written_anyway(std::move(receipt), target, CREATE_NOTE, reindexed, failure);
  }
  return Answer::made(std::move(receipt));
}

Answer delete_file(WriteHost& host) {
  const Target target = host.joined_target();
  const std::string root = host.root();
  if (std::optional<std::string> refused = git_refusal(host, root, target, true))
    return Answer::made(error_map(*refused));
  if (!host.delete_file()) return Answer::host();
  // The deletion stands whatever the refresh does; the old index stays live
  // when it fails.
  try {
    host.reindex();
    host.mark_committed();
  } catch (...) {
    ordinary_failure(host);
  }
  return Answer::host();
}

Answer rollback_edit(WriteHost& host) {
  const std::size_t depth = host.snapshot_count();
  if (depth == 0) return Answer::made(error_map(NOTHING_TO_ROLL_BACK));
  const Steps steps = host.steps();
  // Read before the rollback consumes the snapshots.
  std::vector<std::string> shifted;
  if (steps.count >= 1) {
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(steps.count), depth);
    for (const std::optional<UndoShift>& snap : host.undo_shifts(take))
      if (snap) shifted.push_back(short_name(snap->path) + ": " + snap->undo);
  }
  const Rolled rolled = host.rollback(steps);
  if (rolled.error) return Answer::host();
  core::Json receipt = core::Json::object();
  receipt["rolled_back_steps"] = steps.value;
  receipt["restored"] = short_names(host.restored());
  // The files are back: a failure from here on is reported beside that.
  try {
    host.restore_index();
    host.ledger_mark_rolled_back(steps);
  } catch (...) {
    receipt["failed_after_write"] = ordinary_failure(host).text;
    receipt["note"] = std::string(ROLLBACK_PARTIAL);
    return Answer::made(std::move(receipt));
  }
  receipt["note"] = std::string(ROLLBACK_NOTE);
  if (!shifted.empty()) receipt["lines_shifted"] = shifted;
  return Answer::made(std::move(receipt));
}

std::optional<core::Json> syntax_gate(WriteHost& host, const std::optional<std::string>& verdict,
                                      std::string_view target) {
  if (syntax_passes(verdict)) {
    host.reset_revert_count();
    return std::nullopt;
  }
  // The gate catches nothing: what fails from here on reaches the caller with
  // the steps before it done.
  const Rolled undone = host.rollback(Steps{});
  if (!undone.error) host.restore_index();
  const std::int64_t n = host.raise_revert_count();
  const Aim aim = host.aim();
  const std::string mode = aim.start_line || aim.anchor ? aim.mode : "create";
  host.ledger_append(revert_ledger_entry(target, mode, *verdict));
  return revert_receipt(target, *verdict, aim, host.block_text(), n, undone.error);
}

}  // namespace colloquy::dispatch
