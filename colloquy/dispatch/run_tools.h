// The branches that run code, written once over a tree view: the shell (local
// or restricted) with the refresh after a command that changes the tree, the
// generated test case under the tracer, backflow with recorded values,
// execute_from and the recorded run's facts.
//
// The order of the steps, the gates, the refusals and which failures become
// an answer are here; what they call on the host goes through BranchHost.
#pragma once
#include <exception>
#include <optional>
#include <string>

#include "colloquy/dispatch/branch_host.h"
#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/dispatch/execution.h"
#include "colloquy/dispatch/facts.h"
#include "core/json.h"

namespace colloquy::dispatch {

// The statements of a recorded execution (execution_facts) of host values.
template <class Tree>
typename Tree::Value recorded_facts(BranchHost<Tree>& h, const typename Tree::Value& artifact,
                                    const typename Tree::Value& about) {
  // Host values are converted before without_lock and the answer is converted back after it, so
  // the work done inside handles only core::Json.
  const core::Json record = Tree::core(artifact);
  const core::Json words = Tree::core(about);
  return Tree::of_core(h.without_lock([&] { return execution_facts(record, words); }));
}

// A local configuration wins over the restricted shell, and with neither the call is refused. The
// tree is refreshed only after a command that exited with 0 and is judged to change files.
template <class Tree>
typename Tree::Value shell(BranchHost<Tree>& h) {
  using Value = typename Tree::Value;
  const Value local = h.field("exec_config");
  const Value command = Tree::item(h.input, "command");
  const Value timeout = h.optional("timeout", Tree::none());
  Value root, result;
  if (Tree::truthy(local)) {
    root = Tree::item(local, "root");
    result = h.call(on_host::run_command, {root, command, timeout});
  } else if (Tree::truthy(h.field("on_fly_shell"))) {
    const Value live = h.field("index");
    // A missing index and an index without a source root both leave root as none and end in the
    // same refusal.
    root = Tree::is_none(live) ? Tree::none() : Tree::member(live, "source_root");
    if (Tree::is_none(root)) return h.error_map(gate_refusal(Gate::shell));
    result = h.call(on_host::run_restricted_shell, {h.call(on_host::str, {root}), command, timeout});
  } else {
    return h.error_map(gate_refusal(Gate::shell));
  }
  // Runs before the exit code is looked at, so failed commands are narrated as well.
  h.call(on_host::narrate_shell, {h.session, command, result});
  const Value code = Tree::find(result, "exit_code");
  // Without a session, or with an exit code that is absent or not 0, the result goes out with no
  // refresh.
  if (Tree::is_none(h.session) || !Tree::is_present(code) || !Tree::equal(code, Tree::number(0))) return result;
  if (!Tree::truthy(h.call(on_host::command_mutates_tree, {command}))) return result;
  // The command has already run by now, so an ordinary failure of the refresh must not cost the
  // caller its result; other exceptions still pass through.
  try {
    h.call(on_host::reindex_after_write, {h.session, h.index, root});
    // Set after the reindex returns, so a failed refresh leaves the flag untouched.
    Tree::set_attr(h.session, "turn_committed_write", Tree::boolean(true));
  } catch (...) {
    if (!h.ordinary(std::current_exception())) throw;
  }
  return result;
}

// Writes the given code to a file, runs it under the tracer and builds a receipt from the trace
// and the symbols of the enriched map.
template <class Tree>
typename Tree::Value execute_generated_testcase(BranchHost<Tree>& h) {
  using Value = typename Tree::Value;
  const Value config = h.exec_config();
  if (!Tree::is_map(config) || Tree::length(config) == 0) return h.error_map(gate_refusal(Gate::exec));
  const Value code = h.entry("code", Tree::text(""));
  // The type test comes first so that strip is called only on text; code made of whitespace alone
  // is refused like missing code.
  if (!Tree::is_text(code) || !Tree::truthy(h.call(on_host::strip, {code}))) return h.error_map(NO_CODE);
  const Value root = Tree::item(config, "root");
  // The default applies only when the key is absent; a timeout that is present is passed on as
  // given.
  const Value timeout = Tree::is_map(h.input) && Tree::has(h.input, "timeout") ? Tree::item(h.input, "timeout")
                                                                               : Tree::number(REPRO_TIMEOUT_S);
  const std::string text = h.exact_text(code);
  Value receipt;
  {
    // The file object lives for this block only, so the traced run has to finish inside it; the
    // receipt is built after it is gone.
    const ReproFile file;
    file.write(text);
    try {
      receipt = h.call(on_host::run_entry_traced, {Tree::path(file.path()), root, timeout});
    } catch (...) {
      // Failures that runtime_error gives a message for become an answer; the rest are rethrown
      // unchanged.
      const std::optional<std::string> message = h.runtime_error(std::current_exception());
      if (!message) throw;
      return h.error_map(std::string(COULD_NOT_RUN) + *message);
    }
  }
  // The refined map's symbols in the tracer's form, its path function found once.
  const SymbolTable symbols = map_symbols<Tree>(Tree::member(h.index, "enriched"), [&] {
    // The returned function holds h by reference, so it must not be kept beyond this call.
    return [&h, norm = h.found(on_host::norm_path)](const std::string& path) {
      return Tree::shown(h.invoke(norm, {Tree::text(path)}));
    };
  });
  const core::Json got = Tree::core(receipt);
  return Tree::of_core(h.without_lock([&] { return repro_receipt(got, symbols); }));
}

// Recorded values are an addition to the backflow answer: when the feeds, the root or a recorded
// run is missing, the answer goes out as it came.
template <class Tree>
typename Tree::Value backflow_with_values(BranchHost<Tree>& h) {
  using Value = typename Tree::Value;
  Value answer = h.call(on_host::backflow, {Tree::item(h.input, "name_or_id")});
  if (!Tree::is_map(answer)) return answer;
  const Value feeds = Tree::find(answer, "feeds");
  if (!Tree::is_present(feeds) || Tree::is_none(feeds)) return answer;
  const std::optional<Value> root = h.source_root_text();
  if (!root) return answer;
  const Value ir = h.call(on_host::load_execution_ir, {*root});
  if (!Tree::truthy(ir)) return answer;
  const Value target = Tree::item(Tree::item(answer, "target"), "id");
  const core::Json execution = Tree::core(h.call(on_host::get, {ir, Tree::text("execution")}));
  const core::Json callee = Tree::core(target);
  const core::Json values = h.without_lock([&] { return real_values(execution, callee); });
  // With nothing recorded for the target, the key is left out instead of being set to an empty
  // value.
  if (!values.empty()) Tree::set(answer, "real_values", Tree::of_core(values));
  return answer;
}

// Checks the gate, the root and the path in that order, and starts the run only when all of them
// pass. The observations are applied and the session updated only after a run that did not throw.
template <class Tree>
typename Tree::Value execute_from(BranchHost<Tree>& h) {
  using Value = typename Tree::Value;
  if (!Tree::truthy(h.exec_config())) return h.error_map(gate_refusal(Gate::exec));
  const std::optional<Value> root = h.source_root_text();
  if (!root) return h.error_map(NO_RUN_ROOT);
  const Value given = h.entry("path", Tree::none());
  const std::string root_path = h.fs_path(*root, "source_root");
  // A missing or falsy path goes in as an empty string; the refusal depends on what run_path_input
  // makes of it.
  const std::string path = run_path_input(Tree::truthy(given) ? Tree::shown(given) : std::string(), root_path);
  if (path.empty()) return h.error_map(NO_RUN_PATH);
  const RunTarget target = h.without_lock([&] { return run_target(root_path, path); });
  // target.path is used only when the refusal is empty.
  if (!target.refusal.empty()) return h.error_map(target.refusal);

  // A run recorded before this one: what the tracer compares this run with.
  const bool compared = Tree::truthy(h.call(on_host::load_execution_ir, {*root}));
  Value result;
  try {
    result = h.call(on_host::execute_and_observe, {Tree::member(h.index, "enriched"), Tree::path(target.path),
                                                    *root, Tree::number(RUN_TIMEOUT_S)});
  } catch (...) {
    // Returning here skips apply_observed and the session update, so a failed run leaves the
    // session's earlier _turn_runtime in place.
    const std::optional<std::string> message = h.runtime_error(std::current_exception());
    if (!message) throw;
    return h.error_map(*message);
  }
  const Value merged = Tree::item(result, "merged");
  h.call(on_host::apply_observed, {merged});
  Tree::set_attr(h.session, "_turn_runtime", turn_runtime<Tree>(result, merged));

  const core::Json got = Tree::core(result);
  // The name is looked up on the host before without_lock, since the lambda may use only plain
  // values.
  const std::string ir_name = Tree::shown(h.found(on_host::execution_ir_name));
  return Tree::of_core(h.without_lock([&] { return run_receipt(got, ir_name, compared); }));
}

template <class Tree>
typename Tree::Value check_last_execution(BranchHost<Tree>& h) {
  const std::optional<typename Tree::Value> root = h.source_root_text();
  // Having no source root is treated like having no recorded run, and both get the same answer.
  const typename Tree::Value ir = root ? h.call(on_host::load_execution_ir, {*root}) : Tree::none();
  // Tests for none, not for truthiness as backflow_with_values does, so a recording that is
  // present but empty still reaches recorded_facts.
  if (Tree::is_none(ir)) return h.error_map(NO_RECORDED_RUN);
  return recorded_facts(h, ir, h.entry("about", Tree::none()));
}

}  // namespace colloquy::dispatch
