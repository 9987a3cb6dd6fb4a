// The provider's responses read field by field over any tree view (a map or
// an attribute object alike), and the history records a tool round adds:
// the chunks of a chat-completions stream with their tool-call fragments,
// the blocks of a Messages response, and the replies to a round's calls.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/session/turn_loop.h"

namespace colloquy::session {

// A field's text when it is a text; "" for none, an absent field or another
// type.
template <class Tree>
std::string text_field(const typename Tree::Value& record, const char* name) {
  const typename Tree::Value v = Tree::field(record, name);
  return Tree::is_text(v) ? Tree::text_of(v) : std::string();
}

template <class Tree>
ToolFragment tool_fragment(const typename Tree::Value& f) {
  ToolFragment out;
  const typename Tree::Value index = Tree::field(f, "index");
  if (!Tree::is_none(index)) out.index = Tree::whole(index, "tool call index");
  out.id = text_field<Tree>(f, "id");
  const typename Tree::Value function = Tree::field(f, "function");
  if (Tree::is_none(function)) return out;
  out.has_function = true;
  out.name = text_field<Tree>(function, "name");
  out.arguments = text_field<Tree>(function, "arguments");
  return out;
}

// One chunk of the stream: a usage record it carries replaces `usage`; the
// first choice's tool-call fragments, when it has any, are left in
// `fragments`.
template <class Tree>
StreamChunk stream_chunk(const typename Tree::Value& chunk, typename Tree::Value& usage,
                         typename Tree::Value& fragments) {
  using V = typename Tree::Value;
  StreamChunk out;
  if (V u = Tree::field(chunk, "usage"); !Tree::is_none(u)) {
    usage = std::move(u);
    out.has_usage = true;
  }
  const V choices = Tree::field(chunk, "choices");
  if (Tree::is_none(choices) || !Tree::truthy(choices)) return out;
  out.has_choice = true;
  const V choice = Tree::nth(choices, 0);
  out.finish = text_field<Tree>(choice, "finish_reason");
  const V delta = Tree::field(choice, "delta");
  out.reasoning = text_field<Tree>(delta, "reasoning_content");
  out.content = text_field<Tree>(delta, "content");
  fragments = Tree::field(delta, "tool_calls");
  out.has_fragments = !Tree::is_none(fragments);
  return out;
}

template <class Tree>
std::vector<ToolFragment> tool_fragments(const typename Tree::Value& fragments) {
  std::vector<ToolFragment> out;
  Tree::each(fragments, [&](const typename Tree::Value& f) { out.push_back(tool_fragment<Tree>(f)); });
  return out;
}

template <class Tree>
typename Tree::Value text_or_none(const std::optional<std::string>& v) {
  return v ? Tree::text(*v) : Tree::none();
}

// The record of one streamed call that the narration pieces read.
template <class Tree>
typename Tree::Value call_record(const StreamedToolCall& call) {
  typename Tree::Value out = Tree::new_map();
  Tree::set(out, "id", text_or_none<Tree>(call.id));
  Tree::set(out, "name", text_or_none<Tree>(call.name));
  Tree::set(out, "arguments", Tree::text(call.arguments));
  return out;
}

// The reply to one call of an OpenAI-compatible round.
template <class Tree>
typename Tree::Value tool_reply(const std::string& id, const typename Tree::Value& content) {
  typename Tree::Value reply = Tree::new_map();
  Tree::set(reply, "role", Tree::text("tool"));
  Tree::set(reply, "tool_call_id", Tree::text(id));
  Tree::set(reply, "content", content);
  return reply;
}

// The blocks of a response's content whose "type" is `type`, in order.
template <class Tree>
std::vector<typename Tree::Value> blocks_of_type(const typename Tree::Value& content, const char* type) {
  std::vector<typename Tree::Value> out;
  Tree::each(content, [&](const typename Tree::Value& block) {
    if (Tree::text_is(Tree::field(block, "type"), type)) out.push_back(block);
  });
  return out;
}

// The "text" of each text block, as the host shows it.
template <class Tree>
std::vector<std::string> block_texts(const typename Tree::Value& content) {
  std::vector<std::string> texts;
  for (const typename Tree::Value& block : blocks_of_type<Tree>(content, "text"))
    texts.push_back(Tree::label(Tree::field(block, "text")));
  return texts;
}

// The results of a Messages round as one list of tool_result blocks, reply
// i answering use i.
template <class Tree, class Reply>
typename Tree::Value tool_result_blocks(const std::vector<typename Tree::Value>& uses, Reply&& reply) {
  typename Tree::Value blocks = Tree::new_list();
  for (std::size_t i = 0; i < uses.size(); ++i) {
    typename Tree::Value block = Tree::new_map();
    Tree::set(block, "type", Tree::text("tool_result"));
    Tree::set(block, "tool_use_id", Tree::field(uses[i], "id"));
    Tree::set(block, "content", reply(i));
    Tree::append(blocks, block);
  }
  return blocks;
}

}  // namespace colloquy::session
