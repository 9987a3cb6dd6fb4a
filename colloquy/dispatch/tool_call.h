// The tool-call wrapper, written once over a tree view: the call through the
// module's dispatcher with its failure turned into an error result, the
// optional trace line, and the activity and progress records.
#pragma once
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "colloquy/dispatch/branch_host.h"
#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/settings/env.h"
#include "core/json.h"
#include "core/text.h"

namespace colloquy::dispatch {

// One line of the tool-call trace named by ORVANE_TOOL_TRACE, when it is set:
// the time, the session's model and identity, the tool, its arguments (a
// written text as its length) and whether it answered without an error. An
// ordinary failure while tracing is dropped.
template <class Tree>
void trace_tool(BranchHost<Tree>& h, const typename Tree::Value& result) {
  using Value = typename Tree::Value;
  const std::optional<std::string> target = colloquy::settings::tool_trace_path();
  if (!target) return;
  try {
    Value args = Tree::new_map();
    Tree::each(h.call(on_host::items, {h.input}), [&](const Value& pair) {
      const Value key = Tree::at(pair, 0);
      Value value = Tree::at(pair, 1);
      if (Tree::text_is(key, "content") && Tree::is_text(value))
        value = Tree::text(trace_content_text(core::text::cp_len(Tree::text_of(value))));
      Tree::put(args, key, value);
    });
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    Value line = Tree::new_map();
    Tree::set(line, "ts", Tree::of_core(std::round(now * 1000.0) / 1000.0));
    const bool has_session = !Tree::is_none(h.session);
    const bool has_model = has_session && Tree::has_attr(h.session, "model_id");
    Tree::set(line, "model", has_model ? Tree::member(h.session, "model_id") : Tree::none());
    Tree::set(line, "sid", has_session ? h.call(on_host::id, {h.session}) : Tree::none());
    Tree::set(line, "tool", h.name);
    Tree::set(line, "args", args);
    Tree::set(line, "ok", Tree::boolean(!has_error<Tree>(result)));
    append_trace_line(*target, h.line_text(line) + "\n");
  } catch (...) {
    if (!h.failure_text(std::current_exception())) throw;
  }
}

// One tool call through the module's dispatcher, after coerce() made numbers
// sent as text integers; a failure of either comes back as an error result.
template <class Tree, class Coerce>
typename Tree::Value tool_call(BranchHost<Tree>& h, const Coerce& coerce) {
  typename Tree::Value result;
  try {
    coerce();
    result = h.call(on_host::dispatch, {h.index, h.name, h.input, h.session});
  } catch (...) {
    const std::optional<std::string> text = h.failure_text(std::current_exception());
    if (!text) throw;
    result = h.error_map(call_failure_text(*text));
  }
  trace_tool(h, result);
  h.call(on_host::record_activity, {h.session, h.index, h.name, h.input});
  h.call(on_host::note_progress, {h.session, h.input});
  return result;
}

}  // namespace colloquy::dispatch
