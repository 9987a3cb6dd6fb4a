// The steps of the session's hosts that only read and change values of the
// host's tree (the session's fields and the module's switches), written once
// over a tree view (colloquy/settings/json_tree.h). A binding derives its host
// from one of these and answers only the calls: the module's functions, the
// session's own methods and the editor's check.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colloquy/session/compaction.h"
#include "colloquy/session/recheck.h"
#include "colloquy/session/session_fields.h"
#include "colloquy/session/summary.h"
#include "colloquy/session/turn_loop.h"

namespace colloquy::session {

// The ask turn's field steps; the host keeps the question and the edit
// session's root.
template <class Tree>
class TreeAskHost : public AskHost {
 public:
  using Value = typename Tree::Value;

  TreeAskHost(Value m, Value self, Value question, Value active_context)
      : m_(std::move(m)), self_(std::move(self)), question_(std::move(question)), active_(std::move(active_context)) {}

  bool edit_session() override {
    const Value edit = Tree::member(self_, "edit_config");
    if (Tree::is_none(edit) || !Tree::truthy(edit)) return false;
    root_ = Tree::item(edit, "root");
    return true;
  }
  // The orientation question, no active context, and an index with a root.
  bool kickoff_question() override {
    source_root_ = Tree::member(Tree::member(self_, "index"), "source_root");
    return Tree::equal(question_, Tree::member(m_, "CHAT_KICKOFF")) &&
           (Tree::is_none(active_) || !Tree::truthy(active_)) && !Tree::is_none(source_root_);
  }
  void set_committed_write(bool external_edit) override {
    Tree::set_attr(self_, "turn_committed_write", Tree::boolean(external_edit));
  }
  std::optional<std::string> take_resume_context() override {
    const Value context = Tree::read_attr(self_, "_resume_context", Tree::none());
    if (Tree::is_none(context) || !Tree::truthy(context)) return std::nullopt;
    std::string resume = Tree::name_of(Tree::key_of(context), "_resume_context");
    Tree::set_attr(self_, "_resume_context", Tree::none());
    return resume;
  }
  // The question is logged as asked; the history gets it after the prefix.
  void record_question(const std::optional<std::string>& prefix) override {
    Value content = question_;
    if (prefix) content = Tree::text(*prefix + Tree::name_of(Tree::key_of(question_), "question"));
    Value user_log = Tree::member(self_, "user_log");
    Tree::set_attr(self_, "_run_start", Tree::number(static_cast<std::int64_t>(Tree::length(user_log))));
    Tree::append(user_log, question_);
    Value messages = Tree::member(self_, "messages");
    Tree::append(messages, role_message<Tree>("user", content));
    if constexpr (!Tree::shares) {
      Tree::set_attr(self_, "user_log", user_log);
      Tree::set_attr(self_, "messages", messages);
    }
  }
  void set_answering(bool answering) override { Tree::set_attr(self_, "answering", Tree::boolean(answering)); }

 protected:
  Value m_, self_, question_, active_;
  Value root_, source_root_;
};

// The commit-time recheck's field steps; the host keeps the turn's
// originals.
template <class Tree>
class TreeRecheckHost : public RecheckHost {
 public:
  using Value = typename Tree::Value;

  TreeRecheckHost(Value m, Value self) : m_(std::move(m)), self_(std::move(self)) {}

  bool has_edits() override {
    originals_ = Tree::read_attr(self_, "edited_originals", Tree::none());
    return !Tree::is_none(originals_) && Tree::truthy(originals_);
  }
  std::int64_t rechecks_done() override {
    return Tree::whole(Tree::read_attr(self_, "_commit_rechecks", Tree::number(0)), "_commit_rechecks");
  }
  std::int64_t recheck_cap() override {
    return Tree::whole(Tree::member(m_, "COMMIT_RECHECK_CAP"), "COMMIT_RECHECK_CAP");
  }
  void mark_committed() override { Tree::set_attr(self_, "turn_committed_write", Tree::boolean(true)); }
  void count_recheck(std::int64_t done) override { Tree::set_attr(self_, "_commit_rechecks", Tree::number(done)); }

 protected:
  Value m_, self_, originals_;
};

// The scope cards' field steps; the host keeps the first touched scopes.
template <class Tree>
class TreeScopeCardHost : public ScopeCardHost {
 public:
  using Value = typename Tree::Value;

  TreeScopeCardHost(Value m, Value self) : m_(std::move(m)), self_(std::move(self)) {}

  bool cards_shown() override {
    return Tree::truthy(Tree::read_attr(self_, "_commit_cards_shown", Tree::boolean(true)));
  }
  std::size_t take_scopes(std::size_t most) override {
    const Value touched = Tree::read_attr(self_, "_touched_scopes", Tree::none());
    if (!Tree::truthy(touched)) return 0;
    Tree::each(touched, [&](const Value& scope) {
      if (scopes_.size() < most) scopes_.push_back(scope);
    });
    return scopes_.size();
  }
  void mark_cards_shown() override { Tree::set_attr(self_, "_commit_cards_shown", Tree::boolean(true)); }

 protected:
  Value m_, self_;
  std::vector<Value> scopes_;
};

// What compaction needs of one message of the given length: its role and
// whether it is a note an earlier compaction left (a record of another kind
// has neither).
template <class Tree>
MessageFacts message_facts(const typename Tree::Value& msg, std::int64_t length) {
  MessageFacts facts;
  facts.length = length;
  if (!Tree::is_map(msg)) return facts;
  const typename Tree::Value role = Tree::find(msg, "role");
  facts.assistant = Tree::text_is(role, "assistant");
  facts.system = Tree::text_is(role, "system");
  const typename Tree::Value content = Tree::find(msg, "content");
  facts.note = Tree::begins_with(content, kSummaryNoteHead) || Tree::begins_with(content, kDropNoteHead);
  return facts;
}

// The user's messages of the current task and since the last compaction, as
// the session's user log and its marks give them.
template <class Tree>
std::string session_user_block(const typename Tree::Value& self) {
  std::vector<std::string> log;
  Tree::each(Tree::member(self, "user_log"), [&](const typename Tree::Value& entry) {
    log.push_back(Tree::name_of(Tree::key_of(entry), "user_log"));
  });
  const std::int64_t run_start = Tree::whole(Tree::member(self, "_run_start"), "_run_start");
  return user_messages_block(log, run_start, Tree::whole(Tree::member(self, "_log_mark"), "_log_mark"));
}

// The compaction's field steps over the session's history; the host keeps
// the old part set aside and gives each message's measured length.
template <class Tree>
class TreeCompactionHost : public CompactionHost {
 public:
  using Value = typename Tree::Value;

  TreeCompactionHost(Value m, Value self, Value messages)
      : m_(std::move(m)), self_(std::move(self)), messages_(std::move(messages)), old_(Tree::new_list()) {}

  // The length of each message, in order.
  virtual std::vector<std::int64_t> lengths() = 0;

  std::vector<MessageFacts> facts() override {
    const std::vector<std::int64_t> measured = lengths();
    std::vector<MessageFacts> out;
    out.reserve(measured.size());
    for (std::size_t i = 0; i < measured.size(); ++i)
      out.push_back(message_facts<Tree>(Tree::at(messages_, i), measured[i]));
    return out;
  }
  bool live_transcript() override { return Tree::truthy(Tree::member(m_, "LIVE_TRANSCRIPT")); }
  void add_to_transcript(std::string_view note) override {
    const std::string transcript = Tree::name_of(Tree::key_of(Tree::member(self_, "transcript")), "transcript");
    Tree::set_attr(self_, "transcript", Tree::text(transcript + std::string(note)));
  }
  void set_aside(std::size_t head, std::size_t cut) override {
    head_ = head;
    cut_ = cut;
    for (std::size_t i = head; i < cut; ++i) Tree::append(old_, Tree::at(messages_, i));
  }
  bool keeps_folded() override { return Tree::truthy(Tree::member(self_, "keep_folded")); }

 protected:
  Value m_, self_, messages_, old_;
  std::size_t head_ = 0, cut_ = 0;
};

}  // namespace colloquy::session
