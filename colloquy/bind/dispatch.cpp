// Shims of the tool dispatcher: tool results as the model's text (TOON, the
// source layout, JSON and its last fallback, the cap), the receipts' line
// shifts and card clip, the tool-call wrapper with its trace, the dispatcher
// frame and the branches that forward to the code index, the session and the
// memory store, the write tools with their syntax gate, and the shell. Index,
// session and input are the caller's own objects, reached by attribute and by
// key as the host would; the editor and the upkeep are looked up on the module
// at each call.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "colloquy/bind/bindings.h"
#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/dispatch/execution.h"
#include "colloquy/dispatch/facts.h"
#include "colloquy/dispatch/results.h"
#include "colloquy/dispatch/writes.h"
#include "colloquy/settings/aliasing.h"
#include "colloquy/settings/env.h"
#include "colloquy/tools/git_guard.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/json_text.h"
#include "core/quote.h"
#include "core/text.h"
#include "editor/locate.h"

namespace colloquy::bind {

namespace {

namespace cd = colloquy::dispatch;
namespace d = colloquy::dispatch;
namespace cp = core::py;

py::str text(std::string_view v) { return cp::str_of(v); }

// Gives the answer shape by which the code tells a refusal from a success: has_error and
// is_failure both test for the "error" key whatever its value, so a result that stands for success
// must not carry that key.
py::dict error_map(std::string_view message) {
  py::dict out;
  out["error"] = text(message);
  return out;
}

// One tool call as every branch receives it.
struct Call {
  py::module_ m;
  py::object index, name, input, session;

  // input[key]: a missing key raises the host's KeyError.
  py::object required(const char* key) const { return input[py::str(key)]; }
  // input.get(key, fallback), as the host reads an optional key.
  py::object optional(const char* key, py::object fallback = py::none()) const {
    return input.attr("get")(py::str(key), fallback);
  }
  // Unpacks the tuple into positional arguments of the index method, so the order of the values in
  // each make_tuple must match that method's parameters.
  py::object query(const char* method, py::args args) const { return index.attr(method)(*args); }
};

// A null session, or one without the member, counts as not enabled instead of raising; a member
// that is present counts by its Python truth, so an empty dict is also off.
bool enabled(const py::object& session, const char* member) {
  if (session.is_none() || !py::hasattr(session, member)) return false;
  return cp::truthy(session.attr(member));
}

// Answers before the branch runs. write_tool takes the root from edit_config and sets fields on
// the session without testing either, so a route to it needs Gate::edit, which holds just when the
// session exists and edit_config is truthy.
bool gate_holds(cd::Gate gate, const Call& c) {
  switch (gate) {
    case cd::Gate::none: return true;
    case cd::Gate::session: return !c.session.is_none();
    // Either setting opens the gate; the shell branch then looks at the two again, exec_config
    // first, to choose which runner gets the command.
    case cd::Gate::shell: return enabled(c.session, "exec_config") || enabled(c.session, "on_fly_shell");
    case cd::Gate::exec: return enabled(c.session, "exec_config");
    case cd::Gate::root: return !c.index.attr("source_root").is_none();
    case cd::Gate::edit: return enabled(c.session, "edit_config");
  }
  return false;
}

// --- branches ------------------------------------------------------------------

py::object escalate(const Call& c) {
  py::object reason = c.optional("reason");
  // A reason that is missing, null or otherwise falsy becomes "", and a value of another type is
  // turned into its string form, so strip() below has a str to work on.
  py::str shown = cp::truthy(reason) ? py::str(reason) : py::str("");
  return c.session.attr("escalate")(shown.attr("strip")());
}

py::object memory_tool(const Call& c) {
  py::object root = c.index.attr("source_root");
  py::object store = c.m.attr("memory");
  // Three tools share this branch and are told apart by name. A name that is neither "remember"
  // nor "recall" falls through to forget at the end, so a fourth tool routed here needs its own
  // test first.
  const std::string tool = cp::utf8(c.name);
  if (tool == "remember") {
    // Fetched in a statement of its own because C++ leaves the order of evaluating call arguments
    // open; this way a missing name raises its KeyError before the optional keys are read.
    py::object name = c.required("name");
    return store.attr("remember")(root, name, c.optional("description", py::str("")), c.optional("body", py::str("")),
                                  c.optional("type", py::str("finding")));
  }
  return store.attr(tool == "recall" ? "recall" : "forget")(root, c.required("name"));
}

// Forwards to the index and then adds the number of lines served to the session's
// source_lines_read. The result itself goes back unchanged; one that is not a dict or lacks either
// line key, as an error answer may, is not counted.
py::object read_source(const Call& c) {
  py::object result = c.query("read_source", py::make_tuple(c.required("name_or_id"), c.optional("start_line"),
                                                            c.optional("end_line")));
  if (c.session.is_none() || !PyDict_Check(result.ptr())) return result;
  if (!PyDict_Contains(result.ptr(), py::str("start_line").ptr()) ||
      !PyDict_Contains(result.ptr(), py::str("end_line").ptr()))
    return result;
  py::object span = py::reinterpret_borrow<py::object>(result[py::str("end_line")]) -
                    py::reinterpret_borrow<py::object>(result[py::str("start_line")]) + py::int_(1);
  // An end before the start must not lower the session's counter: start 10 with end 3 gives -6,
  // which is counted as 0.
  if (span < py::int_(0)) span = py::int_(0);
  py::object lines_read = c.session.attr("source_lines_read");
  c.session.attr("source_lines_read") = lines_read + span;
  return result;
}

// --- session-state branches ----------------------------------------------------

// A value that is missing, null or empty counts as an empty list; another
// non-list refuses the call without changing anything.
std::optional<py::list> list_input(const Call& c, const char* key) {
  // The three outcomes are an empty list for a falsy value, the caller's own list object
  // (borrowed, not copied) for a list, and nullopt for the rest. A tuple is refused too, since
  // PyList_Check accepts lists and their subclasses.
  py::object value = c.optional(key);
  if (!cp::truthy(value)) return py::list();
  if (!PyList_Check(value.ptr())) return std::nullopt;
  return py::reinterpret_borrow<py::list>(value);
}

// The string form of an argument, trimmed; null and missing read as "".
py::str trimmed_text(py::handle value) {
  // The handle may be a null pointer, which is what cp::lookup hands back for an absent key, so
  // the pointer is tested before is_none() looks at the object.
  if (!value || value.is_none()) return py::str("");
  return py::str(py::str(value).attr("strip")());
}

// Resolves each name through the index and keeps those with exactly one match. The new selection
// replaces the pending one as a whole, so an empty or missing names list clears it, while a
// non-list returns before the session is touched.
py::object set_selection(const Call& c) {
  const auto names = list_input(c, "names");
  if (!names) return error_map("names must be a list -- nothing changed");
  py::list resolved, unresolved;
  // Entries past the thirtieth are not looked at, and appear neither in the selected nor in the
  // unresolved list: 35 names give 30 lookups.
  const std::size_t n = std::min<std::size_t>(py::len(*names), 30);
  for (std::size_t i = 0; i < n; ++i) {
    py::object entry = (*names)[i];
    // A null entry is resolved as "" because str(None) would search for the word "None".
    py::list ids = c.index.attr("_resolve")(entry.is_none() ? py::str("") : py::str(entry));
    if (py::len(ids) == 1 && !cp::contains(resolved, ids[0])) resolved.append(ids[0]);
    else unresolved.append(entry);
  }
  if (!c.session.is_none()) c.session.attr("pending_selection") = resolved;
  py::dict out;
  out["selected"] = resolved;
  if (py::len(unresolved) != 0) {
    out["unresolved"] = unresolved;
    out["note"] = "unresolved names were skipped (no single match); the rest are now selected for the user";
  }
  return out;
}

// The topic is trimmed and lowercased before the lookup, so " Foo " is looked up as "foo"; the
// keys of REFERENCE_TOPICS therefore have to be lowercase to be found. An unknown topic is
// answered with the sorted list of those that exist.
py::object read_reference(const Call& c) {
  py::object topic = trimmed_text(c.optional("topic", py::str(""))).attr("lower")();
  py::dict topics = c.m.attr("REFERENCE_TOPICS");
  if (!topics.contains(topic)) {
    py::dict out;
    out["error"] = text("no such reference topic " + core::text::quoted(cp::utf8(topic)));
    py::list available = py::module_::import("builtins").attr("sorted")(topics);
    out["available"] = available;
    return out;
  }
  py::dict out;
  out["topic"] = topic;
  out["text"] = c.m.attr("_alias_text")(topics[topic]);
  return out;
}

// Builds a clean checklist from the model's list and replaces the session's plan with it in one
// assignment. Nothing is merged with the earlier plan, so a step left out of the call is gone from
// the checklist, and an empty list empties it.
py::object update_plan(const Call& c) {
  const auto steps = list_input(c, "steps");
  if (!steps) return error_map("steps must be a list -- nothing changed");
  py::list plan;
  std::size_t done = 0;
  // The limit is on entries read, not on rows kept: of 45 entries the last 5 are dropped even if
  // some of the first 40 are skipped below as malformed.
  const std::size_t n = std::min<std::size_t>(py::len(*steps), 40);
  for (std::size_t i = 0; i < n; ++i) {
    py::object entry = (*steps)[i];
    if (!PyDict_Check(entry.ptr())) continue;
    py::str step = trimmed_text(cp::lookup(entry, py::str("step")));
    if (!cp::truthy(step)) continue;
    // A borrowed reference, or null when the key is absent; it stays valid while entry holds the
    // dict, which covers its use below.
    PyObject* status = PyDict_GetItemString(entry.ptr(), "status");
    // Just "in_progress" and "done" are taken over. A missing status, one of another type and an
    // unknown word such as "finished" all end up as "pending", so the stored plan holds no fourth
    // state.
    std::string kept = "pending";
    if (status != nullptr && PyUnicode_Check(status)) {
      const std::string given = cp::utf8(status);
      if (given == "in_progress" || given == "done") kept = given;
    }
    // The comparison yields 0 or 1. With three rows of which one is done, the note starts with
    // "1/3 done"; the total is the number of rows kept, not of entries sent.
    done += kept == "done";
    py::dict row;
    row["step"] = step;
    row["status"] = text(kept);
    plan.append(row);
  }
  if (!c.session.is_none()) c.session.attr("plan") = plan;
  py::dict out;
  out["plan"] = plan;
  out["note"] = text(std::to_string(done) + "/" + std::to_string(py::len(plan)) +
                     " done -- checklist updated and shown to the user live");
  return out;
}

py::object in_flight_message(const Call& c) {
  py::str message = trimmed_text(c.optional("message", py::str("")));
  // Checked after trimming, so a message of blanks is refused as well and leaves no narration on
  // the session.
  if (!cp::truthy(message)) return error_map("empty message -- nothing shown");
  if (!c.session.is_none()) c.session.attr("_record_narration")(message);
  py::dict out;
  out["note"] = "shown to the user";
  return out;
}

// --- [execution] ------------------------------------------------------------------

// The session's exec_config, or None without a session or the member.
py::object exec_config(const Call& c) {
  if (c.session.is_none() || !py::hasattr(c.session, "exec_config")) return py::none();
  return c.session.attr("exec_config");
}

// The index's project root as text, or nothing.
std::optional<py::str> source_root_text(const Call& c) {
  py::object root = c.index.attr("source_root");
  if (root.is_none()) return std::nullopt;
  return py::str(root);
}

// A tool input's entry; a null or empty input has none.
py::object input_entry(const Call& c, const char* key, py::object fallback) {
  // Covers an input that is None, on which .get would fail. An empty dict takes the same way out,
  // and the fallback is returned as it was given.
  if (!cp::truthy(c.input)) return fallback;
  return c.optional(key, fallback);
}

// The message of the host error in flight when it is a RuntimeError.
std::optional<std::string> runtime_error_text(py::error_already_set& e) {
  // Lets the callers separate a run that could not take place, which becomes an error answer, from
  // other exceptions, which they throw on to the wrapper. The message is read from the exception
  // value while the caller still holds the error.
  if (!e.matches(PyExc_RuntimeError)) return std::nullopt;
  return cp::shown_text(e.value());
}

// (file, qualified name) of every symbol of the refined map, the file joined
// to the map's root and put in the tracer's form.
d::SymbolTable repro_symbols(const Call& c) {
  // The paths go through the tracer's own _norm_path because the receipt matches them against what
  // the tracer recorded; a table built from unnormalized paths would miss symbols that are there.
  // Without symbols in the map the table is empty and the run is still reported.
  d::SymbolTable table;
  py::object enriched = c.index.attr("enriched");
  py::object symbols = cp::lookup(enriched, py::str("symbols"));
  if (!symbols || symbols.is_none()) return table;
  py::object root_value = cp::lookup(enriched, py::str("root"));
  const std::string root = root_value && !root_value.is_none() ? cp::utf8(py::str(root_value)) : std::string();
  py::object norm_path = c.m.attr("tracer").attr("_norm_path");
  for (py::handle id : symbols) {
    auto [file, qual] = d::symbol_key(cp::utf8(py::str(id)));
    py::object key = norm_path(text(core::paths::join(root, file)));
    table.emplace(cp::utf8(py::str(key)), std::move(qual));
  }
  return table;
}

// Writes the model's code to a ReproFile, runs it under the tracer and turns the recording into a
// receipt. The checks come first, so neither a file nor a process is made for a call without the
// execution setting or without code.
py::object execute_generated_testcase(const Call& c) {
  py::object config = exec_config(c);
  // Checks the shape as well as the presence: config["root"] is read below by key, so a setting
  // that is not a filled dict is answered as a closed gate.
  if (!PyDict_Check(config.ptr()) || PyDict_Size(config.ptr()) == 0)
    return error_map(cd::gate_refusal(cd::Gate::exec));
  py::object code = input_entry(c, "code", py::str(""));
  if (!PyUnicode_Check(code.ptr()) || !cp::truthy(code.attr("strip")())) return error_map(d::NO_CODE);
  py::object root = config[py::str("root")];
  // The default applies when the key is absent. A timeout that is present goes to the tracer as
  // sent, null included. Both arms are wrapped in py::object because the conditional operator
  // needs one common type.
  py::object timeout = PyDict_Check(c.input.ptr()) && PyDict_Contains(c.input.ptr(), py::str("timeout").ptr()) == 1
                           ? py::object(c.input[py::str("timeout")])
                           : py::object(py::int_(d::REPRO_TIMEOUT_S));
  Py_ssize_t size = 0;
  // The bytes belong to the Python string and stay valid as long as code is held, which lasts past
  // the write below. Text that has no UTF-8 form, such as a lone surrogate, gives null with the
  // host's error set, and that error is raised.
  const char* bytes = PyUnicode_AsUTF8AndSize(code.ptr(), &size);
  if (bytes == nullptr) throw py::error_already_set();
  py::object receipt;
  {
    // The inner block ends the ReproFile's lifetime on each way out, after a normal run, an error
    // answer or a rethrow, and before the receipt is put together. The tracer must be done with
    // the path by then.
    const d::ReproFile file;
    file.write(std::string_view(bytes, static_cast<std::size_t>(size)));
    try {
      receipt = c.m.attr("tracer").attr("run_entry_traced")(cp::fs_str(file.path()), root, timeout);
    } catch (py::error_already_set& e) {
      const std::optional<std::string> message = runtime_error_text(e);
      if (!message) throw;
      return error_map(std::string(d::COULD_NOT_RUN) + *message);
    }
  }
  const d::SymbolTable symbols = repro_symbols(c);
  // The recording is converted to a C++ value while the interpreter lock is held; the lambda below
  // then touches C++ data alone. Reading a Python object inside nogil would race with other
  // threads, so conversions stay outside it.
  const core::Json got = cp::from_python(receipt, true);
  return cp::to_python(cp::nogil([&] { return d::repro_receipt(got, symbols); }));
}

// Asks the index first and then adds what a recorded run saw flowing into the target. Each missing
// piece, be it feeds, a project root or a recording, ends in the static answer as it is, so this
// extra never turns an answer into an error.
py::object backflow_with_values(const Call& c) {
  py::object answer = c.query("backflow", py::make_tuple(c.required("name_or_id")));
  if (!PyDict_Check(answer.ptr())) return answer;
  py::object feeds = cp::lookup(answer, py::str("feeds"));
  if (!feeds || feeds.is_none()) return answer;
  const std::optional<py::str> root = source_root_text(c);
  if (!root) return answer;
  py::object ir = c.m.attr("tracer").attr("load_execution_ir")(*root);
  if (!cp::truthy(ir)) return answer;
  py::object target = answer[py::str("target")][py::str("id")];
  const core::Json execution = cp::from_python(ir.attr("get")(py::str("execution")), true);
  const core::Json callee = cp::from_python(target, true);
  core::Json values = cp::nogil([&] { return d::real_values(execution, callee); });
  // Set on the index's own answer dict, and just when there is something to show, so the absence
  // of the key means that no recorded value matched.
  if (!values.empty()) answer[py::str("real_values")] = cp::to_python(values);
  return answer;
}

// Runs a file of the project under observation and feeds the result to three places: the index
// through apply_observed, the session's _turn_runtime, and the receipt for the model. Setting,
// root and path are checked in that order before anything is started.
py::object execute_from(const Call& c) {
  if (!cp::truthy(exec_config(c))) return error_map(cd::gate_refusal(cd::Gate::exec));
  const std::optional<py::str> root = source_root_text(c);
  if (!root) return error_map(d::NO_RUN_ROOT);
  py::object given = input_entry(c, "path", py::none());
  const std::string root_path = cp::fs_path_arg(*root, "source_root");
  const std::string path = d::run_path_input(cp::truthy(given) ? cp::utf8(py::str(given)) : std::string(), root_path);
  if (path.empty()) return error_map(d::NO_RUN_PATH);
  const d::RunTarget target = cp::nogil([&] { return d::run_target(root_path, path); });
  if (!target.refusal.empty()) return error_map(target.refusal);

  py::object tracer = c.m.attr("tracer");
  // A run recorded before this one: what the tracer compares this run with.
  const bool compared = cp::truthy(tracer.attr("load_execution_ir")(*root));
  py::object result;
  try {
    result = tracer.attr("execute_and_observe")(c.index.attr("enriched"), cp::fs_str(target.path), *root,
                                                 py::int_(d::RUN_TIMEOUT_S));
  } catch (py::error_already_set& e) {
    const std::optional<std::string> message = runtime_error_text(e);
    if (!message) throw;
    return error_map(*message);
  }
  py::object merged = result[py::str("merged")];
  // Reached just after a run that came back without an exception, so a refused or failed start
  // leaves the index and the session's runtime record as they were.
  c.index.attr("apply_observed")(merged);
  py::dict record;
  // The three keys are read with [], so merged must hold them or the call fails with a KeyError;
  // program_error is optional and read with get, giving None when absent.
  for (const char* key : {"collapsed", "dynamic", "confirmed"}) record[key] = merged[py::str(key)];
  record["program_error"] = result.attr("get")(py::str("program_error"));
  c.session.attr("_turn_runtime") = record;

  const core::Json got = cp::from_python(result, true);
  const std::string ir_name = cp::utf8(py::str(tracer.attr("EXECUTION_IR_NAME")));
  return cp::to_python(cp::nogil([&] { return d::run_receipt(got, ir_name, compared); }));
}

py::object execution_facts(py::handle artifact, py::handle about) {
  const core::Json record = cp::from_python(artifact, true);
  const core::Json words = cp::from_python(about, true);
  return cp::to_python(cp::nogil([&] { return d::execution_facts(record, words); }));
}

py::object check_last_execution(const Call& c) {
  const std::optional<py::str> root = source_root_text(c);
  // A missing root and a root without a recording both end as None here and share one answer, that
  // there is no recorded run.
  py::object ir = root ? c.m.attr("tracer").attr("load_execution_ir")(*root) : py::none();
  if (ir.is_none()) return error_map(d::NO_RECORDED_RUN);
  return execution_facts(ir, input_entry(c, "about", py::none()));
}

// A branch whose tool lands with its own part of the agent.
py::object not_yet(const Call& c) {
  return error_map("the tool " + cp::utf8(c.name) + " is not available in this build");
}

// --- [writes] ------------------------------------------------------------------

namespace ct = colloquy::tools;

// A session field read defensively: none without a session or the field.
py::object field(const py::object& session, const char* name) {
  if (session.is_none()) return py::none();
  // The default covers a session object that lacks the attribute, so the callers need one test for
  // None and do not have to tell a missing session from a missing field.
  return py::getattr(session, name, py::none());
}

// Looks the function up on the module at the moment of the call, so an editor function replaced
// there takes effect at once; a reference stored at load time would not see the change.
py::object editor_call(const py::module_& m, const char* fn) { return m.attr("editor").attr(fn); }

bool has_error(py::handle result) {
  return PyDict_Check(result.ptr()) && PyDict_Contains(result.ptr(), py::str("error").ptr()) == 1;
}

py::str short_of(py::handle path) { return text(d::short_name(cp::shown_text(path))); }

// Takes at most cap ids in their given order and shortens each. A null handle from a failed lookup
// and None both give an empty list, so a symbol without recorded callers needs no special case.
py::list short_names(py::handle ids, std::size_t cap) {
  py::list out;
  if (!ids || ids.is_none()) return out;
  for (py::handle id : ids) {
    if (py::len(out) == cap) break;
    out.append(short_of(id));
  }
  return out;
}

// What the gate reads of a write's input.
d::Aim aim_of(const py::object& tool_input) {
  // Wraps the result in py::object so that each test below works on a held reference and not on a
  // temporary accessor.
  const auto get = [&](const char* key) { return py::object(tool_input.attr("get")(py::str(key))); };
  d::Aim aim;
  // An empty anchor counts as none, whereas the two line numbers are tested for None alone: a
  // start_line of 0 is falsy in Python but was still sent, and is kept.
  if (py::object anchor = get("anchor"); cp::truthy(anchor)) aim.anchor = cp::shown_text(anchor);
  if (py::object start = get("start_line"); !start.is_none()) aim.start_line = cp::shown_text(start);
  if (py::object end = get("end_line"); !end.is_none()) aim.end_line = cp::shown_text(end);
  aim.mode = cp::shown_text(tool_input.attr("get")(py::str("mode"), py::str("replace")));
  return aim;
}

// Decides what becomes of a write already on disk. A passing verdict clears the count of
// consecutive reverts and returns None, which lets the caller go on; otherwise the newest snapshot
// is rolled back, the index restored, the revert entered in the ledger, and a receipt returned
// that the caller hands to the model.
py::object syntax_gate(const py::module_& m, const py::object& session, const py::object& index,
                       const py::object& root, const py::object& snapshots, const py::object& syntax,
                       const py::object& target, const py::object& tool_input, const py::object&) {
  const std::optional<std::string> verdict =
      syntax.is_none() ? std::nullopt : std::optional<std::string>(cp::shown_text(syntax));
  // The uses of *verdict further down rely on syntax_passes accepting a missing verdict; were it
  // to refuse one, they would read an empty optional.
  if (d::syntax_passes(verdict)) {
    if (!session.is_none()) session.attr("_consecutive_reverts") = py::int_(0);
    return py::none();
  }
  // Undoes one step from the end of the snapshot list, so the caller must have appended this
  // write's snapshot before calling the gate; without that the step before it would be undone
  // instead.
  py::object undone = editor_call(m, "rollback_steps")(snapshots, py::int_(1));
  std::optional<std::string> revert_error;
  if (has_error(undone)) revert_error = cp::shown_text(cp::get_item(undone, "error"));
  else m.attr("_restore_index")(session, index.attr("source_root"), cp::get_item(undone, "raw"));
  std::int64_t n = 1;
  if (!session.is_none()) {
    // Two failing writes in a row give 1 and then 2, and a passing one between them sets the count
    // back to 0. Without a session there is nowhere to count, so the receipt speaks of a first
    // revert each time.
    n = cp::int_arg(py::getattr(session, "_consecutive_reverts", py::int_(0)), "_consecutive_reverts") + 1;
    session.attr("_consecutive_reverts") = py::int_(n);
  }
  const d::Aim aim = aim_of(tool_input);
  // An input with neither start_line nor anchor is entered as "create", since aim_of would
  // otherwise report its default mode "replace" for a call that named no place in a file.
  const std::string mode = aim.start_line || aim.anchor ? aim.mode : "create";
  const std::string path = cp::shown_text(target);
  editor_call(m, "ledger_append")(root, cp::to_python(d::revert_ledger_entry(path, mode, *verdict)));
  const std::string content = cp::shown_text(tool_input.attr("get")(py::str("content"), py::str("")));
  return cp::to_python(d::revert_receipt(path, *verdict, aim, content, n, revert_error));
}

// The first-touch table, made on the session when it has none.
py::object originals_of(const py::object& session) {
  py::object table = field(session, "edited_originals");
  if (table.is_none()) {
    table = py::dict();
    session.attr("edited_originals") = table;
  }
  return table;
}

void first_touch(const py::object& session, const py::object& path, const py::object& text_before) {
  py::object table = originals_of(session);
  // The first entry for a path stays: later edits of the same file do not overwrite it, so the
  // table holds the text from before the first touch. create_file stores None where edit_lines
  // stores "" for an absent text, which keeps a new file apart from an empty one.
  if (!cp::contains(table, path)) cp::set_item(table, path, text_before);
}

// The three write tools refuse a repository's own files before anything else.
std::optional<py::dict> git_refused(const py::object& root, const py::object& path, bool deletion) {
  const std::string abs = cp::fs_path_arg(path, "path"), base = cp::fs_path_arg(root, "root");
  // Confinement first: a folder outside the root is refused by the editor,
  // never walked.
  const bool refused = cp::nogil([&] {
    // A deletion needs the second test because removing a folder takes its contents along, so a
    // repository further down counts too. The order of the && matters: holds_git is reached after
    // within_root has accepted the path.
    return ct::touches_git(base, abs) || (deletion && editor::within_root(base, abs) && ct::holds_git(abs));
  });
  if (!refused) return std::nullopt;
  return error_map(ct::git_refusal(cp::shown_text(path)));
}

// A creation's or deletion's path: an absolute one as it is, else joined onto
// the root without normalizing.
py::object joined_path(const py::object& root, const py::object& path) {
  py::module_ os_path = py::module_::import("os.path");
  return os_path.attr("join")(root, path);
}

// The target below the root, "/"-separated, as the index keys its files.
std::string relative_target(const py::object& root, const py::object& target) {
  const std::string abs = core::paths::abspath(cp::fs_path_arg(target, "target"));
  const std::string base = core::paths::abspath(cp::fs_path_arg(root, "root"));
  // Both sides are made absolute first so that the prefix can match: "/p/src/../a.py" under "/p"
  // becomes "a.py". A target outside the root has no relative form and is returned as its absolute
  // path.
  const std::optional<std::string> rel = core::paths::relative_to(abs, base);
  return core::text::fsdecode(rel ? *rel : abs);
}

bool host_page(const py::module_& m, const py::object& root, const py::object& target) {
  const std::vector<std::string> pages = cp::name_items(m.attr("HOST_PAGE_FILES"), "HOST_PAGE_FILES");
  // With no pages configured the answer is false before the module's folder is looked up, which is
  // the state define_writes sets up with its empty tuple.
  if (pages.empty()) return false;
  py::object module_dir = py::module_::import("os.path").attr("dirname")(m.attr("__file__"));
  return d::host_page_write(cp::fs_path_arg(root, "root"), cp::fs_path_arg(module_dir, "module"),
                            cp::shown_text(target), pages);
}

// The scope cards of the turn's first edit; the flag goes up before they are
// built and stays up when they fail.
void attach_scope_cards(const Call& c, py::dict& receipt, const py::object& scope) {
  c.session.attr("_scope_card_shown") = py::bool_(true);
  try {
    // Each card is put into the receipt as soon as it is built, so when get_definition fails the
    // profile card is still shown, without the note that would follow both.
    receipt["scope_profile"] = c.m.attr("_clip_card")(c.index.attr("profile")(scope));
    receipt["scope_definition"] = c.m.attr("_clip_card")(c.index.attr("get_definition")(scope));
    py::object alias = c.m.attr("_alias_text");
    py::object note = alias(text(d::SCOPE_NOTE_HEAD)) + short_of(scope) + alias(text(d::SCOPE_NOTE_TAIL));
    receipt["scope_note"] = note;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
}

bool wants_scope_cards(const py::object& session) {
  // The default is true, so a session that lacks the flag counts as having seen the cards; they
  // are offered where the flag exists and is still false.
  if (session.is_none() || cp::truthy(py::getattr(session, "_scope_card_shown", py::bool_(true)))) return false;
  return colloquy::settings::scope_cards();
}

// Adds what the model should check next about the symbol it edited: its callers, taken from the
// index as it was before the write, and its place in the new index. The touched id is also noted
// once in the session's _touched_scopes when that field is a list.
void touched_hints(const py::object& session, py::dict& receipt, const py::object& touched, const py::list& callers,
                   const py::list& dispatch_callers, const py::object& new_index, const py::object& delta) {
  py::object scopes = field(session, "_touched_scopes");
  if (PyList_Check(scopes.ptr()) && !cp::contains(scopes, touched)) cp::append(scopes, touched);
  receipt["touched_symbol"] = short_of(touched);
  receipt["callers_of_touched"] = py::len(callers) ? py::object(callers) : py::object(text(d::NONE_RECORDED));
  if (py::len(dispatch_callers)) receipt["possible_dispatch_callers_of_touched"] = dispatch_callers;
  // The id comes from the old index but is looked up in the new one. A renamed or removed symbol
  // is thus not found, and the answer names the symbols the write added, so that the model can
  // spot the new name.
  py::object node = cp::lookup(new_index.attr("nodes"), touched);
  if (node) {
    py::object start = cp::get_item(node, "start_line");
    py::object end = cp::lookup(node, py::str("end_line"));
    // A node without an end_line is shown as a single line: start 12 gives [12, 12].
    receipt["touched_symbol_now_spans"] = py::list(py::make_tuple(start, end ? end : start));
    return;
  }
  py::object added = cp::lookup(delta, py::str("symbols_added"));
  const std::vector<std::string> names = added ? cp::name_items(added, "symbols_added") : std::vector<std::string>();
  receipt["symbol_gone"] = text(d::symbol_gone(cp::utf8(short_of(touched)), names));
}

py::object after_text_of(const py::object& target) {
  const std::string path = cp::fs_path_arg(target, "target");
  return text(cp::nogil([&] { return core::read_text(path); }));
}

void narrate_edit(const Call& c, const py::object& target, const py::object& text_before) {
  try {
    // The new text is read back from disk, so the diff shows what the file really holds. The
    // narration is a courtesy to the user; a file that cannot be read is passed over, whether the
    // error comes from Python or as core::OSError straight from read_text.
    c.m.attr("_narrate_write_diff")(c.session, target, text_before.is_none() ? py::str("") : text_before,
                                    after_text_of(target));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
  } catch (const core::OSError&) {
  }
}

// "<Class>: <message>" of the host's error in flight.
std::string exception_text(py::error_already_set& e) {
  return cp::utf8(e.type().attr("__name__")) + ": " + cp::shown_text(e.value());
}

// A failure after the file changed: the write stands on disk and in the
// ledger, so the answer says so rather than inviting the model to send it
// again. `receipt` holds what was known of the success receipt.
py::dict written_anyway(py::dict receipt, const py::object& target, std::string_view note, bool reindexed,
                        py::error_already_set& e) {
  // Fills the receipt the caller had begun and adds no "error" key, so is_failure does not count
  // the call as failed. When the reindex had not finished, the note says so in place of the usual
  // success note, because line numbers from the index may then be out of date.
  receipt["on_disk"] = text(cp::utf8(short_of(target)) + std::string(d::WRITE_STANDS));
  receipt["failed_after_write"] = text(exception_text(e));
  receipt["note"] = text(reindexed ? note : d::NOT_REINDEXED);
  return receipt;
}

py::list text_list(const std::vector<std::string>& lines) {
  py::list out;
  for (const std::string& line : lines) out.append(text(line));
  return out;
}

py::object ledger_name(const Call& c) { return editor_call(c.m, "LEDGER_NAME"); }

// The step number is what ledger_append returned to the before_commit callback. If the callback
// has not run, n is still None here, and int_arg is handed that None.
py::str step_text(const Call& c, const py::object& n) {
  return text(d::ledger_text(cp::int_arg(n, "step"), cp::utf8(ledger_name(c))));
}

// Carries one block edit through in a fixed order: resolve and check the target, take the
// snapshot, let the editor write, push the snapshot, pass the syntax gate, then reindex and build
// the receipt. Up to the write a failure leaves the file alone; after the gate it is reported
// through written_anyway.
py::object edit_lines(const Call& c, const py::object& root, const py::object& before, const py::object& snapshots) {
  py::object path = c.required("path");
  // The files the index knows are handed over as a list of their own, made from the keys of
  // imports_by_file, so resolve_target can match a path against them.
  py::list known(c.index.attr("imports_by_file").attr("keys")());
  py::object target = editor_call(c.m, "resolve_target")(root, path, known);
  // resolve_target answers with a dict in place of a path when it cannot settle on one file; that
  // dict is already the answer for the model.
  if (PyDict_Check(target.ptr())) return target;
  if (auto refused = git_refused(root, target, false)) return *refused;
  py::object content = c.required("content");
  // Taken before the editor touches the file, since it is what rollback_steps later restores. The
  // raw map of the index goes in with it, so that files and index can go back together.
  py::object snap = editor_call(c.m, "take_snapshot")(c.index.attr("raw"), target);
  py::object mode = c.optional("mode", py::str("replace"));
  const std::vector<std::string> put_in = d::content_lines(cp::str_arg(content, "content"));
  const std::string rel = relative_target(root, target);
  // The ledger step goes to disk before the file changes, so a process
  // killed at any point never leaves a write the ledger does not hold; the
  // static diff is added once the reindex has made it.
  py::object n = py::none(), touched = py::none();
  // The callback holds references to the locals of this call, n and touched among them, and fills
  // them while apply_block runs. The editor must not keep it beyond that call, or it would write
  // to variables that no longer exist.
  py::cpp_function record_step([&](const py::dict& result) {
    py::object at = result["at"];
    // Resolved against the index from before the write, because that is the state in which the
    // line number still points at the symbol being edited; after the reindex the same line may
    // belong to another one.
    touched = c.index.attr("_resolve_line_locator")(text(rel + ":" + cp::shown_text(at)));
    py::dict entry;
    entry["path"] = target;
    entry["mode"] = mode;
    entry["at"] = at;
    entry["removed"] = result["replaced"];
    entry["put_in"] = text_list(put_in);
    entry["touched"] = touched;
    entry["static_diff"] = py::none();
    n = editor_call(c.m, "ledger_append")(root, entry);
  });
  py::dict tx;
  tx["snapshot"] = snap;
  tx["before_commit"] = record_step;
  py::object res = editor_call(c.m, "apply_block")(root, target, c.optional("start_line"), c.optional("end_line"),
                                                    content, mode, c.optional("anchor"), **tx);
  // A refused edit returns here, before its snapshot reaches the list, so a later rollback does
  // not count a step that changed nothing.
  if (has_error(res)) return res;
  py::object at = cp::get_item(res, "at");
  py::object replaced = cp::get_item(res, "replaced");
  const std::string mode_text = PyUnicode_Check(mode.ptr()) ? cp::utf8(mode) : std::string();
  // A pair of texts: the shift goes into this receipt, and the undo text is kept in the snapshot,
  // where rollback_edit finds it under "undo_shift" if the edit is taken back.
  auto [shift, undo] = d::line_shifts(cp::int_arg(at, "at"), static_cast<std::int64_t>(py::len(replaced)),
                                      static_cast<std::int64_t>(put_in.size()), mode_text);
  snap["undo_shift"] = text(undo);
  // Must come before the gate, which undoes the last snapshot on the list when the syntax is bad.
  cp::append(snapshots, snap);
  // Called through the module attribute and not as the C++ function, so that a replaced
  // _syntax_gate is used. A result other than None is the receipt of a write that was undone and
  // ends the call.
  py::object gate = c.m.attr("_syntax_gate")(c.session, c.index, root, snapshots, res.attr("get")("syntax"), target,
                                             c.input, before);
  if (!gate.is_none()) return gate;

  py::dict applied;
  applied["path"] = short_of(target);
  applied["at_line"] = at;
  applied["mode"] = mode;
  py::dict receipt;
  receipt["applied"] = applied;
  receipt["lines_shifted"] = text(shift);
  receipt["replaced_lines_were"] = py::len(replaced) ? replaced : py::object(text(d::PURE_INSERT));
  // Tells the handler below how far the work got. It is raised right after the reindex returns, so
  // a failure in the diff or the hints still reports an index that matches the file.
  bool reindexed = false;
  try {
    receipt["ledger"] = step_text(c, n);
    py::object text_before = cp::get_item(snap, "text_before");
    first_touch(c.session, target, text_before.is_none() ? py::str("") : text_before);
    py::list callers, dispatch_callers;
    // The callers are gathered before the reindex, while the index still describes the code as the
    // callers knew it; a symbol that the edit renames or removes would have none afterwards.
    if (!touched.is_none()) {
      callers = short_names(cp::lookup(c.index.attr("callers_of"), touched), d::CALLERS_SHOWN);
      dispatch_callers =
          short_names(cp::lookup(c.index.attr("dispatch_callers_of"), touched), d::DISPATCH_CALLERS_SHOWN);
    }
    py::object new_index = c.m.attr("_reindex_after_write")(c.session, c.index, root);
    reindexed = true;
    py::object delta = editor_call(c.m, "static_diff")(before, new_index.attr("enriched"));
    py::dict amend;
    amend["static_diff"] = delta;
    // Completes the step written by the callback, which had to leave static_diff as None because
    // the new index did not exist yet.
    editor_call(c.m, "_ledger_amend")(root, n, amend);

    receipt["static_diff"] = delta;
    std::string note(d::EDIT_NOTE);
    receipt["note"] = text(note);
    receipt["syntax"] = "ok";
    if (host_page(c.m, root, target)) receipt["heads_up"] = text(d::HOST_PAGE_HEADS_UP);
    // An edit outside every known symbol has no touched id, so the cards are then asked for the
    // file by its relative path.
    if (wants_scope_cards(c.session))
      attach_scope_cards(c, receipt, touched.is_none() ? py::object(text(rel)) : touched);
    if (!touched.is_none()) touched_hints(c.session, receipt, touched, callers, dispatch_callers, new_index, delta);
    if (cp::truthy(field(c.session, "exec_config"))) receipt["note"] = text(note + std::string(d::EXEC_HINT));
    narrate_edit(c, target, text_before);
  } catch (py::error_already_set& e) {
    // Ordinary errors become a receipt, since the write stands. KeyboardInterrupt and SystemExit
    // are not under Exception and pass through, so a user's stop is not swallowed.
    if (!e.matches(PyExc_Exception)) throw;
    return written_anyway(receipt, target, d::EDIT_NOTE, reindexed, e);
  }
  return receipt;
}

// Follows the order of edit_lines with less to report: a new file has no replaced lines, no shift
// and no callers. A refusal from the editor is returned before the snapshot is pushed.
py::object create_file(const Call& c, const py::object& root, const py::object& before, const py::object& snapshots) {
  py::object target = joined_path(root, c.required("path"));
  if (auto refused = git_refused(root, target, false)) return *refused;
  py::object content = c.required("content");
  std::vector<std::string> lines = d::content_lines(cp::str_arg(content, "content"));
  // Shortens the copy that goes into the ledger. The file itself is written from content, which
  // stays whole.
  if (lines.size() > d::CREATED_LINES_KEPT) lines.resize(d::CREATED_LINES_KEPT);
  py::object snap = editor_call(c.m, "take_snapshot")(c.index.attr("raw"), target);
  // As for edit_lines: the step is on disk before the file is.
  py::object n = py::none();
  py::cpp_function record_step([&](const py::dict&) {
    py::dict entry;
    entry["path"] = target;
    entry["mode"] = "create";
    entry["put_in"] = text_list(lines);
    entry["static_diff"] = py::none();
    n = editor_call(c.m, "ledger_append")(root, entry);
  });
  py::dict tx;
  tx["snapshot"] = snap;
  tx["before_commit"] = record_step;
  py::object res = editor_call(c.m, "create_file")(root, target, content, **tx);
  if (has_error(res)) return res;
  cp::append(snapshots, snap);
  py::object gate = c.m.attr("_syntax_gate")(c.session, c.index, root, snapshots, res.attr("get")("syntax"), target,
                                             c.input, before);
  if (!gate.is_none()) return gate;
  py::dict receipt;
  receipt["created"] = cp::get_item(res, "created");
  bool reindexed = false;
  try {
    receipt["ledger"] = step_text(c, n);
    // None marks a file that did not exist before, so the first-touch table can tell it from one
    // that was there and empty.
    first_touch(c.session, target, py::none());
    py::object new_index = c.m.attr("_reindex_after_write")(c.session, c.index, root);
    reindexed = true;
    py::object delta = editor_call(c.m, "static_diff")(before, new_index.attr("enriched"));
    py::dict amend;
    amend["static_diff"] = delta;
    editor_call(c.m, "_ledger_amend")(root, n, amend);
    receipt["static_diff"] = delta;
    receipt["note"] = text(d::CREATE_NOTE);
    receipt["syntax"] = "ok";
    // The text before is "" and the text after is the content sent, so the whole file shows as
    // added; the file is not read back as it is for an edit.
    c.m.attr("_narrate_write_diff")(c.session, target, py::str(""), content);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return written_anyway(receipt, target, d::CREATE_NOTE, reindexed, e);
  }
  return receipt;
}

// Makes no snapshot and does not receive the list, so a deletion is not one of the steps that
// rollback_edit counts. Once the editor has removed the target its answer is returned even when
// the reindex fails, because the removal can no longer be refused.
py::object delete_file(const Call& c, const py::object& root) {
  py::object target = joined_path(root, c.required("path"));
  if (auto refused = git_refused(root, target, true)) return *refused;
  py::object res = editor_call(c.m, "delete_file")(root, target);
  if (has_error(res)) return res;
  try {
    c.m.attr("_reindex_after_write")(c.session, c.index, root);
    c.session.attr("turn_committed_write") = py::bool_(true);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
  return res;
}

// Takes back the last steps in three stages: the shift notes are gathered, the files restored by
// the editor, and then index and ledger brought in line. A failure in the last stage is added to a
// receipt that already lists the restored files.
py::object rollback_edit(const Call& c, const py::object& root, const py::object& snapshots) {
  const std::size_t depth = py::len(snapshots);
  if (depth == 0) return error_map(d::NOTHING_TO_ROLL_BACK);
  py::object steps = c.optional("steps");
  // A missing, null or zero value means one step. A negative one passes this test, gathers no
  // shift notes below and goes to the editor, whose answer decides.
  if (!cp::truthy(steps)) steps = py::int_(1);
  const std::int64_t count = cp::int_arg(steps, "steps");
  py::list shifted;
  if (count >= 1) {
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(count), depth);
    for (std::size_t i = 0; i < take; ++i) {
      // Walks from the newest snapshot back, the order in which the steps are undone: with 3
      // snapshots and steps 2 it reads indexes 2 and 1. This comes before rollback_steps, which is
      // given the same list and may shorten it.
      py::object snap = cp::get_item(snapshots, py::int_(depth - 1 - i));
      py::object undo = cp::lookup(snap, py::str("undo_shift"));
      // Snapshots of created files carry no undo_shift, as create_file does not set one, so they
      // add no line here.
      if (undo) shifted.append(short_of(cp::lookup(snap, py::str("path"))) + py::str(": ") + py::str(undo));
    }
  }
  py::object res = editor_call(c.m, "rollback_steps")(snapshots, steps);
  if (has_error(res)) return res;
  py::list restored;
  for (py::handle path : cp::get_item(res, "restored")) restored.append(short_of(path));
  py::dict receipt;
  receipt["rolled_back_steps"] = steps;
  receipt["restored"] = restored;
  // The files are back: a failure from here on is reported beside that.
  try {
    c.m.attr("_restore_index")(c.session, c.index.attr("source_root"), cp::get_item(res, "raw"));
    editor_call(c.m, "ledger_mark_rolled_back")(root, steps);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    receipt["failed_after_write"] = text(exception_text(e));
    receipt["note"] = text(d::ROLLBACK_PARTIAL);
    return receipt;
  }
  receipt["note"] = text(d::ROLLBACK_NOTE);
  if (py::len(shifted)) receipt["lines_shifted"] = shifted;
  return receipt;
}

// The preamble of the four write tools, then the tool's branch.
py::object write_tool(const Call& c) {
  // Relies on the edit gate having found a filled edit_config; nothing here tests for None.
  py::object root = cp::get_item(field(c.session, "edit_config"), "root");
  // The map as it stood before the write, fetched once and handed down so that static_diff has
  // something to hold against the new index.
  py::object before = c.index.attr("enriched");
  py::object snapshots = field(c.session, "edit_snapshots");
  if (snapshots.is_none()) {
    snapshots = py::list();
    // Stored on the session at once, so that the list which the write appends to is the same one a
    // rollback in a later call reads.
    c.session.attr("edit_snapshots") = snapshots;
  }
  const std::string tool = cp::utf8(c.name);
  if (tool == "edit_lines") return edit_lines(c, root, before, snapshots);
  if (tool == "delete_file") return delete_file(c, root);
  if (tool == "create_file") return create_file(c, root, before, snapshots);
  return rollback_edit(c, root, snapshots);
}

// Runs the command with the full runner when exec_config is set, else with the restricted one when
// on_fly_shell is. The full setting wins if both are on. After a command that succeeded and may
// have changed files, the index is rebuilt.
py::object shell(const Call& c) {
  py::object local = field(c.session, "exec_config");
  py::object command = c.required("command");
  py::object timeout = c.optional("timeout");
  py::object root, result;
  if (cp::truthy(local)) {
    root = cp::get_item(local, "root");
    result = c.m.attr("run_command")(root, command, timeout);
  } else if (cp::truthy(field(c.session, "on_fly_shell"))) {
    // The restricted form takes its root from the session's own index and not from the index of
    // this call; without one there is no folder to work in, and the answer is that of the closed
    // gate.
    py::object live = field(c.session, "index");
    root = live.is_none() ? py::none() : py::object(live.attr("source_root"));
    if (root.is_none()) return error_map(cd::gate_refusal(cd::Gate::shell));
    result = c.m.attr("run_restricted_shell")(py::str(root), command, timeout);
  } else {
    return error_map(cd::gate_refusal(cd::Gate::shell));
  }
  c.m.attr("_narrate_shell")(c.session, command, result);
  py::object code = cp::lookup(result, py::str("exit_code"));
  // An exit code that is missing or other than 0 ends the call without a reindex, as does a
  // missing session, which would have nowhere to keep the new index.
  if (c.session.is_none() || !code || !code.equal(py::int_(0))) return result;
  if (!cp::truthy(c.m.attr("_command_mutates_tree")(command))) return result;
  try {
    // The command has run by now, so a failure to reindex is passed over and its output still
    // returned; turn_committed_write is set after the reindex and stays as it was when that fails.
    c.m.attr("_reindex_after_write")(c.session, c.index, root);
    c.session.attr("turn_committed_write") = py::bool_(true);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
  return result;
}

// Maps a branch to its call. Where a required key stands beside other keys, several cases fetch it
// in a statement of its own first, because the order in which C++ evaluates the arguments of
// make_tuple is not fixed.
py::object serve(cd::Branch branch, const Call& c) {
  using B = cd::Branch;
  switch (branch) {
    case B::upgrade_to_pro: return escalate(c);
    case B::list_files: return c.query("list_files", py::make_tuple(c.optional("path", py::str(""))));
    case B::list_dependencies: return c.query("list_dependencies", py::make_tuple(c.optional("name_or_id")));
    case B::list_unlisted_files: return c.query("list_unlisted_files", py::make_tuple());
    case B::list_unresolved_calls: {
      py::object value = c.optional("name_or_id");
      // Falls back to path when name_or_id is missing, null or empty; both absent passes None on
      // to the index.
      if (!cp::truthy(value)) value = c.optional("path");
      return c.query("list_unresolved_calls", py::make_tuple(value));
    }
    case B::orvane_grep: {
      py::object pattern = c.required("pattern");
      return c.query("grep", py::make_tuple(pattern, c.optional("path"), c.optional("context", py::int_(0)),
                                            c.optional("multiline", py::bool_(false))));
    }
    case B::markup_list_files: return c.query("markup_list_files", py::make_tuple());
    case B::markup_find_anchor: return c.query("markup_find_anchor", py::make_tuple(c.required("query")));
    case B::markup_get_definition:
      return c.query("markup_get_definition", py::make_tuple(c.required("name_or_id")));
    case B::memory: return memory_tool(c);
    case B::search_symbols: return c.query("search_symbols", py::make_tuple(c.required("query")));
    case B::skim_source: {
      py::object name = c.required("name_or_id");
      py::object offset = c.optional("offset");
      // A null or empty offset becomes 0, so the index receives a number when the model leaves the
      // field blank.
      return c.query("skim_source", py::make_tuple(name, cp::truthy(offset) ? offset : py::int_(0)));
    }
    case B::read_source: return read_source(c);
    case B::get_definition: return c.query("get_definition", py::make_tuple(c.required("name_or_id")));
    case B::profile: return c.query("profile", py::make_tuple(c.required("name_or_id")));
    case B::get_hierarchy: return c.query("get_hierarchy", py::make_tuple(c.required("name_or_id")));
    case B::list_external_calls: return c.query("list_external_calls", py::make_tuple(c.optional("name_or_id")));
    case B::get_callers: return c.query("get_callers", py::make_tuple(c.required("name_or_id")));
    case B::call_tree: {
      py::object name = c.required("name_or_id");
      return c.query("call_tree", py::make_tuple(name, c.optional("direction", py::str("forward")),
                                                 c.optional("include_candidates", py::bool_(false))));
    }
    case B::trace_path: {
      // With both names missing, the KeyError is raised for the first of them on each platform,
      // since this line runs before the tuple is built.
      py::object from = c.required("from_name_or_id");
      return c.query("trace_path", py::make_tuple(from, c.required("to_name_or_id")));
    }
    case B::forwardflow: return c.query("forwardflow", py::make_tuple(c.required("name_or_id")));
    case B::set_selection: return set_selection(c);
    case B::read_reference: return read_reference(c);
    case B::update_plan: return update_plan(c);
    case B::in_flight_message: return in_flight_message(c);
    case B::shell: return shell(c);
    case B::write: return write_tool(c);
    case B::execute_generated_testcase: return execute_generated_testcase(c);
    case B::backflow: return backflow_with_values(c);
    case B::execute_from: return execute_from(c);
    case B::check_last_execution: return check_last_execution(c);
  }
  return not_yet(c);
}

// A name sent as a number shows as that number in the answer's error.
py::object with_plain_numbers(py::object result, const py::object& tool_input) {
  if (!PyDict_Check(result.ptr()) || !PyDict_Check(tool_input.ptr())) return result;
  py::object error = cp::lookup(result, py::str("error"));
  if (!error || !PyUnicode_Check(error.ptr())) return result;
  for (std::string_view key : cd::NAME_KEYS) {
    py::object given = cp::lookup(tool_input, text(key));
    if (!given || !(PyLong_Check(given.ptr()) || PyFloat_Check(given.ptr()))) continue;
    // The error is read again on each pass, so with two numeric names the second replacement works
    // on the text left by the first.
    result[py::str("error")] = text(cd::plain_number_name(cp::name_arg(result[py::str("error")], "error"),
                                                          cp::utf8(py::str(given))));
  }
  return result;
}

// Finds the route of the tool name, tests its gate and then runs the branch. Both refusals come
// back as error dicts; exceptions from the branch are not caught here and reach run_index_tool.
py::object run_dispatch(py::module_ m, const py::object& index, const py::object& name, const py::object& tool_input,
                        const py::object& session) {
  const Call c{m, index, name, tool_input, session};
  // A name that is no str is shown as text so that the unknown-tool answer can quote it.
  const std::string tool = PyUnicode_Check(name.ptr()) ? cp::utf8(name) : cp::shown_text(name);
  const auto route = cd::route_of(tool);
  if (!route) return error_map(cd::unknown_tool_error(tool, cp::truthy(m.attr("TOOL_ALIASES_ON"))));
  if (!gate_holds(route->gate, c)) return error_map(cd::gate_refusal(route->gate));
  return with_plain_numbers(serve(route->branch, c), tool_input);
}

// --- the wrapper -------------------------------------------------------------------

// The coercion of numbers sent as text: the host's own digit test and int().
py::object as_int(const py::object& v) {
  // Comes before the integer test because bool is a subclass of int in Python: without it True
  // would pass for the number 1.
  if (PyBool_Check(v.ptr())) return py::none();
  if (PyLong_Check(v.ptr())) return v;
  if (!PyUnicode_Check(v.ptr())) return py::none();
  // Examples: " 12 " is trimmed and gives 12, "-5" passes the digit test as "5" and gives -5,
  // while "3.5" and "" give None. None tells coerce to leave the value as it was sent.
  py::object trimmed = v.attr("strip")();
  py::object digits = trimmed.attr("lstrip")("-");
  if (!cp::truthy(digits) || !cp::truthy(digits.attr("isdigit")())) return py::none();
  // Calls Python's int on the trimmed text, sign included, so a number too large for a C++ integer
  // is still kept whole.
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type))(trimmed);
}

constexpr const char* kCoerced[] = {"start_line", "end_line", "steps", "index", "offset"};

// Changes the caller's dict in place, so the branch, the trace and the activity record all see the
// converted numbers. A null value is left alone because the branches read it as absent.
void coerce(const py::object& tool_input) {
  for (const char* key : kCoerced) {
    py::str k(key);
    const int present = PySequence_Contains(tool_input.ptr(), k.ptr());
    // A negative result means that the lookup itself raised, for instance on an input that is no
    // container; the host's error is passed on and run_index_tool turns it into an error answer.
    if (present < 0) throw py::error_already_set();
    if (present == 0) continue;
    py::object value = tool_input[k];
    if (value.is_none()) continue;
    py::object n = as_int(value);
    if (!n.is_none()) tool_input[k] = n;
  }
}

py::dict failure_result(py::error_already_set& e) {
  return error_map(exception_text(e) + " -- the tool call failed; check the input shape and retry");
}

bool is_failure(py::handle result) {
  return PyDict_Check(result.ptr()) && PyDict_Contains(result.ptr(), py::str("error").ptr()) == 1;
}

// The line goes out in a single write on a descriptor opened for appending, so lines from several
// writers land at the end and do not overwrite each other. A file that cannot be opened or written
// is passed over, as the trace must not disturb the tool call. A new file is readable by its owner
// alone.
void append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

void trace_tool(const py::object& name, const py::object& tool_input, const py::object& result,
                const py::object& session) {
  const std::optional<std::string> target = colloquy::settings::tool_trace_path();
  if (!target) return;
  try {
    py::dict args;
    for (auto item : tool_input.attr("items")()) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      py::object value = pair[1];
      const bool content = PyUnicode_Check(pair[0].ptr()) && cp::utf8(pair[0]) == "content";
      // File content is replaced by its length in code points, so a text of 1200 characters is
      // traced as "<1200 chars>"; the other arguments are written out in full. The replacement
      // goes into a new dict, leaving the tool's input untouched.
      if (content && PyUnicode_Check(value.ptr()))
        value = text("<" + std::to_string(PyUnicode_GetLength(value.ptr())) + " chars>");
      args[pair[0]] = value;
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    py::dict line;
    // Rounded to milliseconds: 12.34567 becomes 12.346.
    line["ts"] = std::round(now * 1000.0) / 1000.0;
    const bool has_session = !session.is_none();
    line["model"] = has_session && py::hasattr(session, "model_id") ? py::object(session.attr("model_id")) : py::none();
    // The address of the session object serves as its id. It tells sessions apart while they are
    // alive; after one is freed, the same number may come up again for another.
    line["sid"] = has_session ? py::object(py::int_(reinterpret_cast<std::uintptr_t>(session.ptr()))) : py::none();
    line["tool"] = name;
    line["args"] = args;
    line["ok"] = !is_failure(result);
    append_line(*target, cp::dumps_host(line, core::DumpOptions::spaced(false), cp::NonJson::as_text) + "\n");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
}

// Converts the numeric texts, runs the tool through the module's _run_index_tool, and turns an
// exception into an error dict. The trace, the activity record and the progress note follow for
// failed calls as well as for good ones.
py::object run_index_tool(py::module_ m, const py::object& index, const py::object& name, const py::object& tool_input,
                          const py::object& session) {
  py::object result;
  try {
    coerce(tool_input);
    result = m.attr("_run_index_tool")(index, name, tool_input, session);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    result = failure_result(e);
  } catch (const std::exception&) {
    // A C++ error that reached the wrapper untranslated: as the host sees it.
    cp::set_error_from_current_exception();
    py::error_already_set e;
    if (!e.matches(PyExc_Exception)) throw e;
    result = failure_result(e);
  }
  trace_tool(name, tool_input, result, session);
  m.attr("_record_activity")(session, index, name, tool_input);
  m.attr("_note_progress")(session, tool_input);
  return result;
}

// --- tool results as text ----------------------------------------------------


// One line, ", " and ": ", non-ASCII escaped.
std::string json_of(py::handle obj) { return cp::dumps_host(obj, core::DumpOptions::spaced()); }

// The agent module, whose constants the serializer reads at each call as the
// host reads a module's globals.
py::module_ agent() { return py::module_::import("colloquy"); }

[[noreturn]] void cannot_concatenate(py::handle v) {
  // Uses the wording Python gives for adding a non-str to a str, so an int yields: can only
  // concatenate str (not "int") to str.
  throw core::TypeError(std::string("can only concatenate str (not \"") + Py_TYPE(v.ptr())->tp_name + "\") to str");
}

// The source layout of a read_source or skim_source result; raises TypeError
// or ValueError for anything not shaped like one.
std::string format_source_result(py::handle obj) {
  if (!PyDict_Check(obj.ptr())) throw core::TypeError(std::string(d::NOT_A_DICT));
  const py::object keys = agent().attr("_SOURCE_TEXT_KEYS");
  for (py::handle key : keys) {
    py::object body = cp::lookup(obj, key);
    if (!cp::truthy(body)) continue;
    py::dict header;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(obj.ptr(), &pos, &k, &v)) {
      // Compared by Python equality, the rule a dict itself uses for keys. The result is negative
      // when the comparison raises, which has to be passed on and not read as a match.
      const int same = PyObject_RichCompareBool(k, key.ptr(), Py_EQ);
      if (same < 0) throw py::error_already_set();
      if (!same) cp::set_item(header, k, v);
    }
    const std::string header_json = json_of(header);
    if (!PyUnicode_Check(key.ptr())) cannot_concatenate(key);
    if (!PyUnicode_Check(body.ptr())) cannot_concatenate(body);
    return d::source_layout(header_json, cp::utf8(key), cp::utf8(body));
  }
  throw core::ValueError(std::string(d::NO_SOURCE_TEXT));
}

// The host's error in flight is an ordinary one (no KeyboardInterrupt or SystemExit).
bool ordinary(py::error_already_set& e) { return e.matches(PyExc_Exception); }

// The first form that succeeds: the source layout or TOON, else nothing.
std::optional<py::str> preferred_form(const py::module_& mod, bool source_tool, py::handle obj) {
  try {
    if (source_tool) return text(format_source_result(obj));
    py::object encoded = mod.attr("toon").attr("encode")(obj);
    if (PyUnicode_Check(encoded.ptr())) return py::reinterpret_borrow<py::str>(encoded);
  } catch (py::error_already_set& e) {
    if (!ordinary(e)) throw;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// JSON of the value, or of {"result": its str()} when JSON cannot hold it.
std::string json_form(py::handle obj) {
  try {
    // TypeError and ValueError are what JSON raises for values it cannot hold. They are caught in
    // both their C++ and their Python form and lead to the wrapped str() below; other errors leave
    // the function.
    return json_of(obj);
  } catch (const core::TypeError&) {
  } catch (const core::ValueError&) {
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
  }
  py::dict wrapped;
  wrapped["result"] = py::str(obj);
  return json_of(wrapped);
}

// A list of a result, reached from the top through maps only.
struct ListAt {
  std::vector<py::object> keys;  // empty: the result itself
  py::object list;
  std::size_t weight;  // its JSON length, the measure of "longest"
};

bool is_list(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

std::size_t json_weight(py::handle list) {
  // Measures the size of the text and not the number of items, so 3 long entries can outweigh 50
  // short ones. If the list cannot be written as JSON at all, the item count stands in as a rough
  // measure.
  try {
    return cp::dumps_host(list, core::DumpOptions::spaced(), cp::NonJson::as_text).size();
  } catch (py::error_already_set& e) {
    if (!ordinary(e)) throw;
  } catch (const std::exception&) {
  }
  return static_cast<std::size_t>(std::max<Py_ssize_t>(0, PyObject_Length(list.ptr())));
}

void collect_lists(py::handle map, std::vector<py::object>& keys, std::vector<ListAt>& out, int depth) {
  // Bounds the recursion, which also ends it for a dict that contains itself. Lists more than 16
  // maps below the top map are not found and so not cut.
  if (depth > 16) return;
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(map.ptr(), &pos, &k, &v)) {
    // keys is one stack shared by the whole walk: pushed here, popped at the end of the pass, and
    // copied into each ListAt. A way out of the loop body that skips the pop would give the later
    // lists a wrong path.
    keys.push_back(py::reinterpret_borrow<py::object>(k));
    // An empty list has nothing to cut and is left out. Lists inside a list are not entered, since
    // the path is made of map keys alone.
    if (is_list(v) && PyObject_Length(v) > 0)
      out.push_back({keys, py::reinterpret_borrow<py::object>(v), json_weight(v)});
    else if (PyDict_Check(v))
      collect_lists(v, keys, out, depth + 1);
    keys.pop_back();
  }
}

// The result's longest list (the first of equals), if it has one.
std::optional<ListAt> longest_list(py::handle obj) {
  std::vector<ListAt> lists;
  if (is_list(obj)) {
    // The weight 0 does no harm here, because a result that is itself a list is the sole
    // candidate.
    if (PyObject_Length(obj.ptr()) > 0) lists.push_back({{}, py::reinterpret_borrow<py::object>(obj), 0});
  } else if (PyDict_Check(obj.ptr())) {
    std::vector<py::object> keys;
    collect_lists(obj, keys, lists, 0);
  }
  if (lists.empty()) return std::nullopt;
  std::size_t best = 0;
  // The strict comparison keeps the earlier of two equals: weights 40, 90, 90 pick index 1.
  for (std::size_t i = 1; i < lists.size(); ++i)
    if (lists[i].weight > lists[best].weight) best = i;
  return lists[best];
}

// A copy of `obj` whose list at `keys` (from `from` on) keeps its first k
// items; the maps on the way are shallow copies, everything else is shared.
py::object with_list_cut(py::handle obj, const std::vector<py::object>& keys, std::size_t from, std::size_t k) {
  if (from == keys.size())
    return py::reinterpret_steal<py::object>(PySequence_GetSlice(obj.ptr(), 0, static_cast<Py_ssize_t>(k)));
  py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(obj.ptr()));
  py::object inner = py::reinterpret_borrow<py::object>(PyDict_GetItem(obj.ptr(), keys[from].ptr()));
  // Setting a key that exists keeps its place in the dict, so the fields of the cut result appear
  // in the same order as in the full one.
  cp::set_item(copy, keys[from], with_list_cut(inner, keys, from + 1, k));
  return copy;
}

std::string key_path(const std::vector<py::object>& keys) {
  std::string out;
  for (const py::object& key : keys) {
    if (!out.empty()) out += '.';
    out += cp::utf8(py::str(key));
  }
  return out;
}

// The result with its longest list cut to the most leading items that keep
// the text, its note included, within the cap; every other field whole.
// Nothing when it has no list or the rest alone is past the cap.
template <typename Encode>
std::optional<py::str> cut_longest_list(py::handle obj, std::int64_t max_chars, const Encode& encode) {
  // A cap of zero or less leaves nothing to fit into, so no cut is tried.
  if (max_chars <= 0) return std::nullopt;
  std::optional<ListAt> at = longest_list(obj);
  if (!at) return std::nullopt;
  const std::size_t total = static_cast<std::size_t>(PyObject_Length(at->list.ptr()));
  const std::string where = key_path(at->keys);
  // Encodes the result anew for each k and adds the note, whose own length varies with the numbers
  // in it; this is why the note is measured with the body and not set aside as a fixed amount.
  const auto text_with = [&](std::size_t k) -> std::optional<py::str> {
    std::optional<py::str> body = encode(with_list_cut(obj, at->keys, 0, k));
    if (!body) return std::nullopt;
    return text(cp::utf8(*body) + d::list_cut_note(where, k, total, max_chars));
  };
  const auto fits = [&](std::size_t k) {
    std::optional<py::str> t = text_with(k);
    return t && PyUnicode_GET_LENGTH(t->ptr()) <= max_chars;
  };
  // The search starts at total - 1 because the caller has found the whole result too long: of 100
  // items, 99 is the most that can stay. total is at least 1, as empty lists were left out, so the
  // subtraction cannot wrap.
  const std::optional<std::size_t> kept = d::most_that_fit(total - 1, fits);
  if (!kept) return std::nullopt;
  return text_with(*kept);
}

// Goes from the best form to the crudest: the preferred text if it fits, the same form with its
// longest list cut, and last the plain cut by cap_result. When the preferred form cannot be made,
// the same ladder is climbed with JSON.
py::str safe_json(py::handle name_obj, py::handle obj) {
  const py::module_ mod = agent();
  // Read from the module at each call, so a changed limit or exclusion set holds for the next
  // result without a restart.
  const std::int64_t max_chars = cp::int_arg(mod.attr("TOOL_RESULT_MAX_CHARS"), "TOOL_RESULT_MAX_CHARS");
  const bool source_tool = cp::contains(mod.attr("TOON_EXCLUDED_TOOLS"), name_obj);
  // A name that is no str names no tool: the common cap.
  const std::string name = PyUnicode_Check(name_obj.ptr()) ? cp::utf8(name_obj) : std::string();
  // The result of read_source is kept out of the list cut on both ways, so an overlong one goes
  // straight to cap_result.
  const bool lists_cut = name != "read_source";
  if (std::optional<py::str> form = preferred_form(mod, source_tool, obj)) {
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(form->ptr()));
    if (!d::over_cap(length, name, max_chars)) return *form;
    // A source layout is one body of text with a header, so there is no list worth cutting; the
    // list cut is for results in TOON.
    if (lists_cut && !source_tool)
      if (auto cut = cut_longest_list(obj, max_chars, [&](py::handle v) { return preferred_form(mod, false, v); }))
        return *cut;
    std::string full = cp::utf8(*form);
    return text(cp::nogil([&] { return d::cap_result(std::move(full), name, max_chars); }));
  }
  std::string json = json_form(obj);
  // Measured in code points, the unit that PyUnicode_GET_LENGTH gives on the other way, so both
  // forms are held to the same cap.
  if (lists_cut && d::over_cap(core::text::cp_len(json), name, max_chars))
    if (auto cut = cut_longest_list(obj, max_chars, [](py::handle v) { return std::optional<py::str>(text(json_form(v))); }))
      return *cut;
  return text(cp::nogil([&] { return d::cap_result(std::move(json), name, max_chars); }));
}

py::tuple line_shifts(py::handle at, py::handle removed, py::handle added, py::handle mode) {
  const std::string mode_text = PyUnicode_Check(mode.ptr()) ? cp::utf8(mode) : std::string();
  auto [shift, undo] = d::line_shifts(cp::int_arg(at, "at"), cp::int_arg(removed, "removed"),
                                      cp::int_arg(added, "added"), mode_text);
  return py::make_tuple(text(shift), text(undo));
}

}  // namespace

// Puts the two constants on the module, where safe_json and format_source_result read them back at
// each call; the values in the C++ headers are merely their starting state.
void define_result_formatting(py::module_& m) {
  py::set excluded;
  for (std::string_view name : d::TOON_EXCLUDED_TOOLS) excluded.add(text(name));
  m.attr("TOON_EXCLUDED_TOOLS") = excluded;
  py::tuple keys(std::size(d::SOURCE_TEXT_KEYS));
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = text(d::SOURCE_TEXT_KEYS[i]);
  m.attr("_SOURCE_TEXT_KEYS") = keys;
  m.def("_safe_json", &safe_json, py::arg("name"), py::arg("obj"),
        "The text the model reads for one tool result: TOON, the source layout of the two source tools, "
        "JSON when those fail, capped.");
  m.def(
      "_format_source_result", [](py::handle obj) { return text(format_source_result(obj)); }, py::arg("obj"),
      "A source result as its header's JSON line, a separator line naming the text key, and the text verbatim.");
}

void define_receipt_texts(py::module_& m, bool aliases_on) {
  m.def("_line_shifts", &line_shifts, py::arg("at"), py::arg("removed"), py::arg("added"), py::arg("mode"),
        "(shift text, undo-shift text) of a block write: how far the lines below it moved, and would move back.");
  // Worked out once at definition and copied into the lambda, so the aliasing chosen when the
  // module is set up stays in force for each later clip.
  const std::string note = colloquy::settings::alias_text(d::CLIP_NOTE, aliases_on);
  m.def(
      "_clip_card",
      [note](py::object card, py::handle limit) -> py::object {
        const std::int64_t cap = cp::int_arg(limit, "limit");
        std::string json;
        try {
          // A card that cannot be written as text is returned as it is, so clipping does not cost
          // the model a card. Values unknown to JSON are written as text and do not count as a
          // failure.
          json = cp::dumps_host(card, core::DumpOptions::spaced(), cp::NonJson::as_text);
        } catch (py::error_already_set& e) {
          if (!ordinary(e)) throw;
          return card;
        } catch (const std::exception&) {
          return card;
        }
        std::optional<std::string> clipped = d::clip_card_text(json, cap, note);
        if (!clipped) return card;
        py::dict out;
        out["truncated"] = text(*clipped);
        return out;
      },
      py::arg("card"), py::arg("limit") = d::CARD_CLIP_LIMIT,
      "The card itself when its JSON text fits in limit characters, else {\"truncated\": the cut text and a note}.");
}


void define_dispatcher(py::module_& m) {
  m.def("_as_int", &as_int, py::arg("v"), "An integer sent as text, as an integer; None for anything else.");
  m.def("_trace_tool", &trace_tool, py::arg("name"), py::arg("tool_input"), py::arg("result"), py::arg("session"),
        "Appends one line to the tool-call trace named by ORVANE_TOOL_TRACE, when it is set.");
  m.def(
      "_run_index_tool",
      [m](const py::object& index, const py::object& name, const py::object& tool_input, const py::object& session) {
        return run_dispatch(m, index, name, tool_input, session);
      },
      py::arg("index"), py::arg("name"), py::arg("tool_input"), py::arg("session") = py::none(),
      "Serves one tool call: its gate, then its branch.");
  m.def(
      "run_index_tool",
      [m](const py::object& index, const py::object& name, const py::object& tool_input, const py::object& session) {
        // This entry reaches the one defined above through the module's _run_index_tool attribute,
        // so replacing that attribute changes what is run here too.
        return run_index_tool(m, index, name, tool_input, session);
      },
      py::arg("index"), py::arg("name"), py::arg("tool_input"), py::arg("session") = py::none(),
      "Runs one tool call; a failure comes back as an error result, never as an exception.");
}

// [execution]
void define_recorded_runs(py::module_& m) {
  m.def("_execution_facts", &execution_facts, py::arg("artifact"), py::arg("about") = py::none(),
        "The statements of a recorded execution: which target each ambiguous call site reached, the calls "
        "with no static edge, real example values, the crash and the tracer's own errors.");
}

void define_writes(py::module_& m) {
  // The gate is put on the module because edit_lines and create_file call it by that name; its
  // parameter order must stay in step with those two calls, which pass the arguments by position.
  m.attr("REVERT_THRASH_CAP") = d::REVERT_THRASH_CAP;
  // The hosts' page-building files; the hosts lie outside this system.
  m.attr("HOST_PAGE_FILES") = py::tuple();
  m.def(
      "_syntax_gate",
      [m](const py::object& session, const py::object& index, const py::object& root, const py::object& snapshots,
          const py::object& syntax, const py::object& target, const py::object& tool_input, const py::object& before) {
        return syntax_gate(m, session, index, root, snapshots, syntax, target, tool_input, before);
      },
      py::arg("session"), py::arg("index"), py::arg("root"), py::arg("snapshots"), py::arg("syntax"),
      py::arg("target"), py::arg("tool_input"), py::arg("before"),
      "None when the write's verdict passes; else undoes the write, restores the index, records the revert and "
      "returns the RevertReceipt.");
}

}  // namespace colloquy::bind
