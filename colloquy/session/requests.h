// The named arguments of the session's provider requests, made once over any
// tree view from the session's fields and the module's settings, read in the
// order the request lists them: a Messages round, a streamed chat-completions
// round and the tool-less summary request of either protocol.
#pragma once
#include <cstdint>
#include <utility>

#include "colloquy/session/compaction.h"

namespace colloquy::session {

// {"effort": ANTHROPIC_EFFORT}, the module's setting at the call.
template <class Tree>
typename Tree::Value effort_config(const typename Tree::Value& m) {
  typename Tree::Value effort = Tree::new_map();
  Tree::set(effort, "effort", Tree::member(m, "ANTHROPIC_EFFORT"));
  return effort;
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
