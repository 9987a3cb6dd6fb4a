// The tool loops' steps that only read and change values of the host's tree,
// written once over a tree view: the session and the module, the round's
// calls, the history's appends, the live fields, and the records each loop
// keeps of its latest response. A binding derives its loop host from one of
// these and answers only the requests and the session's own methods.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colloquy/session/response_reads.h"
#include "colloquy/session/session_fields.h"
#include "colloquy/session/tool_round.h"
#include "colloquy/session/turn_loop.h"
#include "core/json.h"

namespace colloquy::session {

template <class Tree, class Host>
class TreeLoopHost : public Host {
 public:
  using Value = typename Tree::Value;

  TreeLoopHost(Value m, Value self) : m_(std::move(m)), self_(std::move(self)) {}

  void append_user_text(std::string_view said) override { append(role_message<Tree>("user", Tree::text(said))); }

 protected:
  // One record appended to the session's history.
  void append(const Value& record) {
    Value messages = Tree::member(self_, "messages");
    Tree::append(messages, record);
    if constexpr (!Tree::shares) Tree::set_attr(self_, "messages", messages);
  }

  Value m_, self_;
  ToolRound<Tree> round_;
};

// The Messages loop keeps the latest response, its content and its
// tool_use blocks.
template <class Tree>
class TreeAnthropicHost : public TreeLoopHost<Tree, AnthropicHost> {
 public:
  using Value = typename Tree::Value;
  using TreeLoopHost<Tree, AnthropicHost>::TreeLoopHost;

  std::vector<std::string> reply_texts() override { return block_texts<Tree>(content_); }
  bool reply_hit_limit() override { return Tree::text_is(Tree::field(response_, "stop_reason"), "max_tokens"); }
  void append_tool_round() override {
    const Value blocks = tool_result_blocks<Tree>(uses_, [&](std::size_t i) { return this->round_.reply(i); });
    this->append(role_message<Tree>("assistant", content_));
    this->append(role_message<Tree>("user", blocks));
  }
  void append_reply() override { this->append(role_message<Tree>("assistant", content_)); }

 protected:
  Value response_, content_;
  std::vector<Value> uses_;
};

// The chat-completions loop keeps the round's call records and ids beside
// its calls.
template <class Tree>
class TreeOpenAIHost : public TreeLoopHost<Tree, OpenAIHost> {
 public:
  using Value = typename Tree::Value;
  using TreeLoopHost<Tree, OpenAIHost>::TreeLoopHost;

  void show_reasoning(std::string_view reasoning) override {
    Tree::set_attr(this->self_, "latest_reasoning", Tree::text(reasoning));
  }
  void show_estimate(std::int64_t estimate) override {
    Tree::set_attr(this->self_, "turn_live_estimate", Tree::number(estimate));
  }
  bool live_transcript() override { return Tree::truthy(Tree::member(this->m_, "LIVE_TRANSCRIPT")); }
  std::string transcript() override {
    return Tree::name_of(Tree::key_of(Tree::member(this->self_, "transcript")), "transcript");
  }
  void set_transcript(std::string_view text) override { Tree::set_attr(this->self_, "transcript", Tree::text(text)); }
  bool echo_reasoning() override { return Tree::truthy(Tree::member(this->self_, "_deepseek")); }
  void append_tool_round(const core::Json& assistant) override {
    this->append(Tree::json(assistant));
    for (std::size_t i = 0; i < ids_.size(); ++i) this->append(tool_reply<Tree>(ids_[i], this->round_.reply(i)));
  }
  void append_message(const core::Json& record) override { this->append(Tree::json(record)); }

 protected:
  // A new request's round: no calls yet.
  void start_round() {
    this->round_.clear();
    records_ = Tree::new_list();
    ids_.clear();
  }
  // The record and id of the round's next call (one with both).
  void note_call(const StreamedToolCall& call) {
    Tree::append(records_, call_record<Tree>(call));
    ids_.push_back(*call.id);
  }

  Value records_;
  std::vector<std::string> ids_;
};

}  // namespace colloquy::session
