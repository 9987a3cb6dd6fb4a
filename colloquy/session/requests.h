// The session's provider requests made once over any tree view from the
// session's fields and the module's settings, read in the order the request
// lists them: the system blocks and the named arguments of a Messages round,
// the settings and arguments of a streamed chat-completions round, and the
// tool-less summary request of either protocol.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "colloquy/session/compaction.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/message_walks.h"
#include "colloquy/session/openai_loop.h"

namespace colloquy::session {

// {"effort": ANTHROPIC_EFFORT}, the module's setting at the call.
template <class Tree>
typename Tree::Value effort_config(const typename Tree::Value& m) {
  typename Tree::Value effort = Tree::new_map();
  Tree::set(effort, "effort", Tree::member(m, "ANTHROPIC_EFFORT"));
  return effort;
}

// The system prompt as text blocks, the cache marker on the static part
// (none when the session has no static part).
template <class Tree>
typename Tree::Value anthropic_system(const typename Tree::Value& self) {
  const typename Tree::Value stat = Tree::read_attr(self, "system_static", Tree::text(""));
  const std::string static_text = Tree::truthy(stat) ? Tree::strict_text(stat, "system_static") : std::string();
  return system_block_list<Tree>(
      system_blocks(static_text, Tree::strict_text(Tree::member(self, "system_prompt"), "system_prompt")));
}

// What decides a chat-completions request's extra arguments, from the
// session's fields.
template <class Tree>
RequestSettings request_settings(const typename Tree::Value& self) {
  RequestSettings out;
  const typename Tree::Value cap = Tree::member(self, "max_output_tokens");
  if (!Tree::is_none(cap) && Tree::truthy(cap)) out.max_output_tokens = Tree::whole(cap, "max_output_tokens");
  out.openai_native = Tree::truthy(Tree::member(self, "_openai_native"));
  out.model_id = Tree::strict_text(Tree::member(self, "model_id"), "model_id");
  out.deepseek_effort = Tree::strict_text(Tree::member(self, "_deepseek_effort"), "_deepseek_effort");
  return out;
}

// One round of the Messages loop; `system()` gives the system blocks in
// their place.
template <class Tree, class System>
typename Tree::Value anthropic_request(const typename Tree::Value& m, const typename Tree::Value& self,
                                       System&& system) {
  const typename Tree::Value effort = effort_config<Tree>(m);
  typename Tree::Value kw = Tree::new_map();
  Tree::set(kw, "model", Tree::member(self, "model_id"));
  Tree::set(kw, "max_tokens", Tree::member(self, "max_output_tokens"));
  Tree::set(kw, "system", std::forward<System>(system)());
  Tree::set(kw, "thinking", Tree::member(m, "ANTHROPIC_THINKING"));
  Tree::set(kw, "output_config", effort);
  Tree::set(kw, "tools", Tree::member(self, "tools"));
  Tree::set(kw, "messages", Tree::member(self, "messages"));
  return kw;
}

// One streamed round of the chat-completions loop, its usage record asked
// for; `extras` follow the fixed arguments in their order.
template <class Tree>
typename Tree::Value openai_request(const typename Tree::Value& self, const core::Json& extras) {
  typename Tree::Value kw = Tree::new_map();
  Tree::set(kw, "model", Tree::member(self, "model_id"));
  Tree::set(kw, "messages", Tree::member(self, "messages"));
  Tree::set(kw, "tools", Tree::member(self, "tools_openai"));
  Tree::set(kw, "tool_choice", Tree::text("auto"));
  Tree::set(kw, "stream", Tree::boolean(true));
  typename Tree::Value options = Tree::new_map();
  Tree::set(options, "include_usage", Tree::boolean(true));
  Tree::set(kw, "stream_options", options);
  for (const auto& [name, value] : extras.items()) Tree::set(kw, name, Tree::json(value));
  return kw;
}

// The summary request's arguments and whether it goes to the
// chat-completions endpoint (else the Messages one).
template <class Tree>
struct SummaryCall {
  typename Tree::Value args;
  bool openai = false;
};

template <class Tree>
SummaryCall<Tree> summary_call(const typename Tree::Value& m, const typename Tree::Value& self,
                                     const typename Tree::Value& messages) {
  SummaryCall<Tree> out{Tree::new_map(), false};
  typename Tree::Value& kw = out.args;
  Tree::set(kw, "model", Tree::member(self, "model_id"));
  const typename Tree::Value cap = Tree::number(SUMMARY_MAX_TOKENS);
  if (Tree::text_is(Tree::member(self, "provider"), "openai")) {
    out.openai = true;
    Tree::set(kw, "messages", messages);
    Tree::set(kw, Tree::truthy(Tree::member(self, "_openai_native")) ? "max_completion_tokens" : "max_tokens", cap);
    return out;
  }
  Tree::set(kw, "max_tokens", cap);
  Tree::set(kw, "thinking", Tree::member(m, "ANTHROPIC_THINKING"));
  Tree::set(kw, "output_config", effort_config<Tree>(m));
  Tree::set(kw, "messages", messages);
  return out;
}

}  // namespace colloquy::session
