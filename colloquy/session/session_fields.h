// The session object's small flows over its own fields, written once over
// any tree view (the session and the module as values with members): the
// escalation switch and its way back, the plan nudge, the transcript line of
// a tool call, the names an interjection's selection refers to, and the
// usage tally after one response; the narration bubbles and the queue of
// interjections.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/session/construction.h"
#include "colloquy/session/interjections.h"
#include "colloquy/session/narration_log.h"
#include "colloquy/session/usage_tally.h"

namespace colloquy::session {

template <class Tree>
typename Tree::Value role_message(const char* role, const typename Tree::Value& content) {
  typename Tree::Value msg = Tree::new_map();
  Tree::set(msg, "role", Tree::text(role));
  Tree::set(msg, "content", content);
  return msg;
}

// What a session's fields and the module's switch give its prompt, read in
// the order of the sections.
template <class Tree>
Capabilities capabilities_of(const typename Tree::Value& m, const typename Tree::Value& self, bool memory) {
  return {Tree::truthy(Tree::member(self, "edit_config")),
          Tree::truthy(Tree::member(self, "exec_config")),
          Tree::truthy(Tree::member(self, "on_fly_shell")),
          Tree::truthy(Tree::member(m, "PACE_ENABLED")),
          !Tree::is_none(Tree::member(self, "_escalate_alias")),
          memory};
}

// The provider's fields, its client (made by `make_client(choice)`) and the
// model's token cap or the tools in the chat-completions shape (made by
// `openai_tools(tools)`, the history opened by the system prompt), then the
// base model and the escalation target.
template <class Tree, class MakeClient, class OpenAITools>
void set_provider(const typename Tree::Value& m, typename Tree::Value& self, const ProviderChoice& choice,
                  MakeClient&& make_client, OpenAITools&& openai_tools) {
  for (const auto& [name, value] : provider_fields(choice))
    Tree::set_attr(self, std::string(name).c_str(), Tree::json(value));
  Tree::set_attr(self, "client", make_client(choice));
  if (!choice.openai) {
    Tree::set_attr(self, "max_output_tokens", Tree::member(m, "CLAUDE_MAX_TOKENS"));
  } else {
    Tree::set_attr(self, "tools_openai", openai_tools(Tree::member(self, "tools")));
    typename Tree::Value messages = Tree::member(self, "messages");
    Tree::append(messages, role_message<Tree>("system", Tree::member(self, "system_prompt")));
    if constexpr (!Tree::shares) Tree::set_attr(self, "messages", messages);
  }
  Tree::set_attr(self, "_base_model_id", Tree::member(self, "model_id"));
  if (choice.escalate_target) Tree::set_attr(self, "_escalate_target", Tree::text(*choice.escalate_target));
}

// The switch to the escalation model for the rest of the task: its answer
// record; the model changes only outside a dry run.
template <class Tree>
typename Tree::Value escalate(typename Tree::Value& self, const typename Tree::Value& reason) {
  typename Tree::Value out = Tree::new_map();
  if (Tree::is_none(Tree::member(self, "_escalate_alias"))) {
    Tree::set(out, "error", Tree::text(ESCALATION_OFF));
    return out;
  }
  if (Tree::truthy(Tree::member(self, "escalated"))) {
    Tree::set(out, "ok", Tree::text(ALREADY_ESCALATED));
    Tree::set(out, "model", Tree::member(self, "model_id"));
    return out;
  }
  Tree::set_attr(self, "escalated", Tree::boolean(true));
  Tree::set_attr(self, "escalation_reason", reason);
  if (!Tree::truthy(Tree::member(self, "_escalate_dryrun")))
    Tree::set_attr(self, "model_id", Tree::member(self, "_escalate_target"));
  Tree::set(out, "ok", Tree::text(ESCALATED));
  Tree::set(out, "reason_recorded", reason);
  return out;
}

// Back to the base model after an escalation; a base that is no non-empty
// text changes nothing.
template <class Tree>
void restore_model(typename Tree::Value& self) {
  const typename Tree::Value base = Tree::member(self, "_base_model_id");
  if (!Tree::truthy(Tree::member(self, "escalated")) || !Tree::is_text(base) || !Tree::truthy(base)) return;
  Tree::set_attr(self, "model_id", base);
  Tree::set_attr(self, "escalated", Tree::boolean(false));
}

// The one-shot plan nudge after a round whose executed calls changed code
// while no plan is on record; none otherwise. The module's switches are
// read at each call.
template <class Tree>
typename Tree::Value plan_nudge_message(const typename Tree::Value& m, typename Tree::Value& self,
                                        const typename Tree::Value& executed) {
  using V = typename Tree::Value;
  if (!Tree::truthy(Tree::member(m, "PLAN_NUDGE_ENABLED"))) return Tree::none();
  if (Tree::truthy(Tree::member(self, "_plan_nudged")) || Tree::truthy(Tree::member(self, "plan"))) return Tree::none();
  const V tools = Tree::member(m, "PLAN_NUDGE_TOOLS");
  bool wrote = false;
  Tree::each(executed, [&](const V& call) { wrote = wrote || Tree::holds(tools, Tree::field(call, "name")); });
  if (!wrote) return Tree::none();
  Tree::set_attr(self, "_plan_nudged", Tree::boolean(true));
  return role_message<Tree>("user", Tree::member(m, "PLAN_NUDGE"));
}

// The live transcript's line for one streamed call record: a missing name
// shows as none, arguments that are no text give no hint.
template <class Tree>
std::string transcript_line_of(const typename Tree::Value& call) {
  const typename Tree::Value name = Tree::field(call, "name");
  const typename Tree::Value arguments = Tree::field(call, "arguments");
  std::optional<std::string> args_text;
  if (!Tree::truthy(arguments)) args_text = std::string();
  else if (Tree::is_text(arguments)) args_text = Tree::text_of(arguments);
  return transcript_tool_line(Tree::truthy(name) ? Tree::label(name) : std::string(), args_text);
}

// The names a selection refers to: none for an empty one, each item of a
// list, else the one value; each as the host shows it.
template <class Tree>
std::vector<std::string> selection_names(const typename Tree::Value& selection) {
  std::vector<std::string> names;
  if (!Tree::truthy(selection)) return names;
  if (!Tree::is_plain_list(selection)) return {Tree::label(selection)};
  Tree::each(selection, [&](const typename Tree::Value& name) { names.push_back(Tree::label(name)); });
  return names;
}

// A details record counts when it holds a field: a non-empty map, or an
// attribute object with attributes.
template <class Tree>
bool has_fields(const typename Tree::Value& record) {
  if (Tree::is_none(record)) return false;
  if (Tree::is_map(record)) return Tree::truthy(record);
  if (Tree::has_attr(record, "__dict__")) return Tree::truthy(Tree::member(record, "__dict__"));
  return Tree::truthy(record);
}

// One response's usage record, read field by field from a map or an
// attribute object alike.
template <class Tree>
UsageRecord usage_record(const typename Tree::Value& u) {
  using V = typename Tree::Value;
  const auto count = [](const V& record, const char* name) { return Tree::count(Tree::field(record, name)); };
  UsageRecord r;
  r.input_tokens = count(u, "input_tokens");
  r.prompt_tokens = count(u, "prompt_tokens");
  r.output_tokens = count(u, "output_tokens");
  r.completion_tokens = count(u, "completion_tokens");
  r.cache_read_input_tokens = count(u, "cache_read_input_tokens");
  r.prompt_cache_hit_tokens = count(u, "prompt_cache_hit_tokens");
  r.cache_creation_input_tokens = count(u, "cache_creation_input_tokens");
  if (const V prompt = Tree::field(u, "prompt_tokens_details"); has_fields<Tree>(prompt)) {
    r.prompt_cached_tokens = count(prompt, "cached_tokens");
    r.prompt_cache_write_tokens = count(prompt, "cache_write_tokens");
  }
  V details = Tree::field(u, "completion_tokens_details");
  if (!has_fields<Tree>(details)) details = Tree::field(u, "output_tokens_details");
  if (has_fields<Tree>(details)) {
    r.has_completion_details = true;
    r.reasoning_tokens = count(details, "reasoning_tokens");
    r.thinking_tokens = count(details, "thinking_tokens");
  }
  return r;
}

// The tally and the turn's output count are replaced whole, so a polling
// host sees all of one request's counts or none of them; `old_tally` reads
// the tally to grow, after the record is read. No record adds nothing.
template <class Tree, class OldTally>
void tally_usage(typename Tree::Value& self, const typename Tree::Value& u, OldTally&& old_tally) {
  if (Tree::is_none(u)) return;
  const UsageDelta delta = usage_delta(usage_record<Tree>(u));
  Tree::set_attr(self, "usage", usage_tallied<Tree>(std::forward<OldTally>(old_tally)(), delta));
  const std::int64_t output = Tree::count(Tree::member(self, "turn_output_tokens")) + delta[1];
  Tree::set_attr(self, "turn_output_tokens", Tree::number(output));
}

// One narration bubble of a stripped text: rendered by `render` as a final
// answer is, numbered after the last, appended to the live view.
template <class Tree, class Render>
void post_narration(typename Tree::Value& self, const std::string& stripped, Render&& render) {
  using V = typename Tree::Value;
  const V html = std::forward<Render>(render)(stripped);
  const std::int64_t seq = Tree::count(Tree::member(self, "_narration_seq")) + 1;
  Tree::set_attr(self, "_narration_seq", Tree::number(seq));
  V bubble = Tree::new_map();
  Tree::set(bubble, "seq", Tree::number(seq));
  Tree::set(bubble, "html", html);
  V live = Tree::member(self, "live_narration");
  Tree::append(live, bubble);
  if constexpr (!Tree::shares) Tree::set_attr(self, "live_narration", live);
}

// The session's queue of interjections: what was queued is taken under the
// session's lock (the host's part), each item logged in the user log.
template <class Tree>
class TreeInterjectionQueue : public InterjectionQueue {
 public:
  using Value = typename Tree::Value;

  explicit TreeInterjectionQueue(Value self) : self_(std::move(self)) {}

  // Runs f with the session's interjection lock held.
  virtual void under_lock(const std::function<void()>& f) = 0;

  std::optional<std::size_t> take() override {
    taken_.reset();
    under_lock([&] {
      const Value pending = Tree::member(self_, "pending_interjections");
      if (!Tree::truthy(pending)) return;
      taken_ = pending;
      Tree::set_attr(self_, "pending_interjections", Tree::new_list());
    });
    if (!taken_) return std::nullopt;
    log_ = Tree::member(self_, "user_log");
    return Tree::length(*taken_);
  }

  DrainedInterjection log_item(std::size_t i) override {
    const Value item = Tree::at(*taken_, i);
    const Value said = Tree::field(item, "text");
    Tree::append(log_, said);
    if constexpr (!Tree::shares) Tree::set_attr(self_, "user_log", log_);
    return {Tree::label(said), selection_names<Tree>(Tree::field(item, "selection"))};
  }

 protected:
  Value self_;

 private:
  std::optional<Value> taken_;
  Value log_;
};

}  // namespace colloquy::session
