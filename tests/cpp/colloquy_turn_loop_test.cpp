// Turns of both tool loops driven through fake hosts: the steps in their
// order, the tool round (ordering, refusals, undecodable arguments), the
// history the loop builds, the live fields, the recheck and the drain.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/session/interjections.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/recheck.h"
#include "colloquy/session/turn_loop.h"
#include "core/errors.h"

namespace ss = colloquy::session;
using core::Json;

namespace {

// The steps both loops share: each call is logged; the history is a list
// of JSON records; a tool "runs" by answering {"ran": name, "input": input}.
template <class Base>
class FakeSteps : public Base {
 public:
  // Steps are appended as the loop makes them, and the tests compare this list to fix the order of
  // the whole turn.
  std::vector<std::string> log;
  Json messages = Json::array();
  std::vector<std::string> narrated;
  std::deque<std::string> rechecks;  // follow-up texts, one per recheck; none: the response stands
  // Empty means the calls run in the order received. Otherwise it holds the positions to run and
  // the positions to refuse.
  std::optional<ss::CallOrder> ordering;
  // Keyed by the position as text because JSON object keys are texts. A position without an entry
  // makes take_refusal throw, so a test must supply one for each refusal it expects.
  Json refusals = Json::object();  // position text -> error result
  int tallies = 0;

  void compact_history() override { log.push_back("compact"); }
  void fold_interjections() override { log.push_back("interjections"); }
  void tally_usage() override {
    log.push_back("tally");
    ++tallies;
  }
  // Blank texts are recorded as well, so a test can see that the loop passes them on.
  void record_narration(std::string_view text) override {
    log.push_back("narrate");
    narrated.emplace_back(text);
  }
  std::optional<ss::CallOrder> edit_order() override {
    log.push_back("order");
    return ordering;
  }
  // Writes into the slot of position i instead of appending, which keeps results in the received
  // order however the calls are run.
  void run_call(std::size_t i) override {
    log.push_back("run " + std::to_string(i));
    results.at(i) = Json{{"ran", names.at(i)}, {"input", inputs.at(i)}};
  }
  void take_refusal(std::size_t i) override {
    log.push_back("refused " + std::to_string(i));
    results.at(i) = refusals.at(std::to_string(i));
  }
  // Takes a result the loop made itself, as it does for a call whose arguments cannot be decoded;
  // run_call is then not made for that position.
  void set_result(std::size_t i, const Json& result) override {
    log.push_back("result " + std::to_string(i));
    results.at(i) = result;
  }
  // Produces one reply per slot, in slot order. Clearing first is needed because clear_round
  // leaves replies alone, and texts of the previous round would otherwise be sent again.
  void serialize_results() override {
    log.push_back("serialize");
    replies.clear();
    for (const Json& r : results) replies.push_back(r.dump());
  }
  // Not logged, so a continue text shows up in messages but leaves no step in the compared log.
  void append_user_text(std::string_view text) override {
    messages.push_back(Json{{"role", "user"}, {"content", std::string(text)}});
  }
  // The return value asks for another round, not the text. A queued empty string therefore still
  // adds a message and returns true.
  bool follow_recheck() override {
    log.push_back("recheck");
    if (rechecks.empty()) return false;
    messages.push_back(Json{{"role", "user"}, {"content", rechecks.front()}});
    rechecks.pop_front();
    return true;
  }

 protected:
  // Grows the three lists together so that one position names the same call in each. The null
  // result holds the slot until a run, a refusal or a set result fills it.
  void new_call(std::string name, Json input) {
    names.push_back(std::move(name));
    inputs.push_back(std::move(input));
    results.push_back(nullptr);
  }
  void clear_round() {
    names.clear();
    inputs.clear();
    results.clear();
  }

  std::vector<std::string> names, replies;
  std::vector<Json> inputs, results;
};

// One scripted model reply: its texts, its tool calls and whether it stopped at the output limit.
struct Reply {
  std::vector<std::string> texts;
  std::vector<std::pair<std::string, Json>> uses;  // name, input
  bool limit = false;
};

class FakeAnthropic final : public FakeSteps<ss::AnthropicHost> {
 public:
  std::deque<Reply> replies_queued;

  void move_cache_breakpoint() override { log.push_back("breakpoint"); }
  void request() override {
    log.push_back("request");
    // With at(0), a test that queued too few replies gets an exception, where popping an empty
    // deque would be undefined behaviour.
    reply_ = replies_queued.at(0);
    replies_queued.pop_front();
  }
  std::size_t tool_uses() override { return reply_.uses.size(); }
  std::vector<std::string> reply_texts() override { return reply_.texts; }
  bool reply_hit_limit() override { return reply_.limit; }
  void take_tool_uses() override {
    clear_round();
    for (const auto& [name, input] : reply_.uses) new_call(name, input);
  }
  // Adds two messages: the assistant's texts, then one user message holding a block per call. It
  // indexes replies by call position, so serialize_results must have run for this round.
  void append_tool_round() override {
    log.push_back("append round");
    messages.push_back(Json{{"role", "assistant"}, {"content", reply_.texts}});
    Json blocks = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) blocks.push_back(Json{{"tool_use_id", i}, {"content", replies[i]}});
    messages.push_back(Json{{"role", "user"}, {"content", blocks}});
  }
  void append_reply() override {
    log.push_back("append reply");
    messages.push_back(Json{{"role", "assistant"}, {"content", reply_.texts}});
  }

 private:
  Reply reply_;
};

// Builds a chunk with text, reasoning or both. Setting has_choice matters, since a chunk without a
// choice does not touch the estimate.
ss::StreamChunk content(std::string text, std::string reasoning = "") {
  ss::StreamChunk c;
  c.has_choice = true;
  c.content = std::move(text);
  c.reasoning = std::move(reasoning);
  return c;
}

// A chunk as the fake streams it: what next_chunk gives, and its fragments.
struct Chunk : ss::StreamChunk {
  // The implicit conversion lets the plain chunks from content and finish sit in the same list as
  // those with fragments.
  Chunk(ss::StreamChunk c = {}) : ss::StreamChunk(std::move(c)) {}
  std::vector<ss::ToolFragment> fragments;
};

// One piece of a streamed tool call. Pieces with the same index belong to one call, and a later
// piece may leave id and name empty.
Chunk fragment(std::int64_t index, std::string id, std::string name, std::string args) {
  Chunk c;
  c.has_choice = c.has_fragments = true;
  c.fragments.push_back({index, std::move(id), true, std::move(name), std::move(args)});
  return c;
}

// Ends a stream with its reason. Passing false for usage models a stream that reports none, and
// the loop then makes no tally.
ss::StreamChunk finish(std::string why, bool usage = true) {
  ss::StreamChunk c;
  c.has_choice = true;
  c.finish = std::move(why);
  c.has_usage = usage;
  return c;
}

class FakeOpenAI final : public FakeSteps<ss::OpenAIHost> {
 public:
  std::deque<std::vector<Chunk>> streams;
  std::vector<std::string> reasoning_shown;
  std::vector<std::int64_t> estimates;
  std::string transcript_text;
  std::vector<Json> extras_sent;
  bool echo = false;
  // Makes chunk_fragments throw, to show what has already been displayed when a malformed tool
  // call arrives.
  bool bad_fragments = false;

  // These settings decide the extras that the loop sends with the request; the effort here comes
  // back as reasoning_effort in the tool round test.
  ss::RequestSettings request_settings() override {
    ss::RequestSettings s;
    s.model_id = "deepseek-chat";
    s.deepseek_effort = "high";
    return s;
  }
  void open_stream(const Json& extras) override {
    log.push_back("stream");
    // The round is cleared here because calls are added only once the stream has been read. Calls
    // left from an earlier stream would shift the positions.
    clear_round();
    extras_sent.push_back(extras);
    chunks_.assign(streams.at(0).begin(), streams.at(0).end());
    streams.pop_front();
  }
  std::optional<ss::StreamChunk> next_chunk() override {
    if (chunks_.empty()) return std::nullopt;
    Chunk c = chunks_.front();
    chunks_.pop_front();
    // Keeps the fragments of the chunk just handed out, so chunk_fragments answers for that chunk
    // until the next one is taken. The returned value is the plain base part without them.
    fragments_ = c.fragments;
    return static_cast<ss::StreamChunk>(c);
  }
  std::vector<ss::ToolFragment> chunk_fragments() override {
    if (bad_fragments) throw core::TypeError("tool call index must be int, not str");
    return fragments_;
  }
  void show_reasoning(std::string_view r) override { reasoning_shown.emplace_back(r); }
  void show_estimate(std::int64_t e) override { estimates.push_back(e); }
  bool live_transcript() override { return true; }
  std::string transcript() override { return transcript_text; }
  void set_transcript(std::string_view t) override { transcript_text = std::string(t); }
  bool echo_reasoning() override { return echo; }
  // Dereferences the name, so the loop must pass calls whose name has been received.
  void add_call(const ss::StreamedToolCall& call, const Json& input) override { new_call(*call.name, input); }
  // Call 1 gives an empty line on purpose, to show that the transcript leaves such a line out.
  std::string transcript_tool_line(std::size_t i) override { return i == 1 ? "" : ">> " + names.at(i); }
  // Unlike the other fake, this adds one tool message per reply after the assistant record, so
  // three calls make four messages.
  void append_tool_round(const Json& assistant) override {
    log.push_back("append round");
    messages.push_back(assistant);
    for (const std::string& r : replies) messages.push_back(Json{{"role", "tool"}, {"content", r}});
  }
  void add_plan_nudge() override { log.push_back("nudge"); }
  void append_message(const Json& record) override {
    log.push_back("append reply");
    messages.push_back(record);
  }

 private:
  std::deque<Chunk> chunks_;
  std::vector<ss::ToolFragment> fragments_;
};

using Log = std::vector<std::string>;

}  // namespace

TEST(TurnLoop, AnthropicToolRoundThenAnswer) {
  FakeAnthropic host;
  // Two texts and two calls, then a plain answer: the smallest turn that passes through both kinds
  // of round.
  host.replies_queued.push_back({{"looking", "here"}, {{"grep", Json{{"query", "x"}}}, {"list_files", Json::object()}}});
  host.replies_queued.push_back({{"done"}, {}});
  EXPECT_EQ(ss::run_anthropic_turn(host), "done");
  // The second pass repeats the steps from compact to tally. Having no calls, it skips narration
  // and ordering and goes to the reply and the recheck.
  EXPECT_EQ(host.log, (Log{"compact", "interjections", "breakpoint", "request", "tally", "narrate", "order", "run 0",
                           "run 1", "serialize", "append round", "compact", "interjections", "breakpoint", "request",
                           "tally", "append reply", "recheck"}));
  EXPECT_EQ(host.narrated, (std::vector<std::string>{"looking\nhere"}));
  // The three messages are the tool round's assistant text, its results and the final answer.
  ASSERT_EQ(host.messages.size(), 3u);
  const Json& results = host.messages[1]["content"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(Json::parse(results[0]["content"].get<std::string>()), (Json{{"ran", "grep"}, {"input", {{"query", "x"}}}}));
  EXPECT_EQ(Json::parse(results[1]["content"].get<std::string>())["ran"], "list_files");
}

TEST(TurnLoop, AnthropicOrderingRunsBottomUpAndRepliesInReceivedOrder) {
  FakeAnthropic host;
  host.replies_queued.push_back({{}, {{"edit_lines", Json{{"n", 1}}}, {"edit_lines", Json{{"n", 2}}},
                                      {"edit_lines", Json{{"n", 3}}}}});
  host.replies_queued.push_back({{"ok"}, {}});
  host.ordering = ss::CallOrder{{2, 1, 0}, {1, 7, -1}};  // positions past the round are ignored
  host.refusals["1"] = Json{{"error", "overlap"}};
  EXPECT_EQ(ss::run_anthropic_turn(host), "ok");
  // The first five entries are the steps before narration, from compact to tally, so the six from
  // index 5 cover the ordered round up to serialize.
  const Log round(host.log.begin() + 5, host.log.begin() + 11);
  EXPECT_EQ(round, (Log{"narrate", "order", "run 2", "refused 1", "run 0", "serialize"}));
  // The calls ran from 2 down to 0, but results[0] must still answer the first call. Replies in
  // run order would be matched to the wrong calls.
  const Json& results = host.messages[1]["content"];
  EXPECT_EQ(Json::parse(results[0]["content"].get<std::string>())["input"], (Json{{"n", 1}}));
  EXPECT_EQ(Json::parse(results[1]["content"].get<std::string>()), (Json{{"error", "overlap"}}));
  EXPECT_EQ(Json::parse(results[2]["content"].get<std::string>())["input"], (Json{{"n", 3}}));
  EXPECT_EQ(host.narrated, (std::vector<std::string>{""}));  // a blank text: the session posts nothing
}

TEST(TurnLoop, AnthropicOrderingOutsideTheRoundIsAnError) {
  FakeAnthropic host;
  host.replies_queued.push_back({{}, {{"grep", Json::object()}}});
  // The round has one call, so 0 is the only valid position. A bad position in the run order is an
  // error, whereas one among the refusals is ignored.
  host.ordering = ss::CallOrder{{1}, {}};
  EXPECT_THROW(ss::run_anthropic_turn(host), core::IndexError);
  EXPECT_TRUE(host.messages.empty());  // nothing of the failed round reached the history
}

TEST(TurnLoop, AnthropicLimitAndRecheckEachAskForAnotherRound) {
  FakeAnthropic host;
  host.replies_queued.push_back({{"part"}, {}, true});
  host.replies_queued.push_back({{"tools"}, {{"list_files", Json::object()}}, true});  // tools run despite the limit
  host.replies_queued.push_back({{"first"}, {}});
  host.replies_queued.push_back({{"fixed"}, {}});
  host.rechecks.push_back("Hold on");
  EXPECT_EQ(ss::run_anthropic_turn(host), "fixed");
  // In order: the cut-off text, the continue text, the tool round's two messages, the first
  // answer, the recheck's text and the fixed answer.
  ASSERT_EQ(host.messages.size(), 7u);
  EXPECT_EQ(host.messages[1], (Json{{"role", "user"}, {"content", std::string(ss::CONTINUE_TEXT)}}));
  EXPECT_EQ(host.messages[3]["role"], "user");  // the tool results, no continue text
  EXPECT_EQ(host.messages[5], (Json{{"role", "user"}, {"content", "Hold on"}}));
  // The recheck runs after "first" and after "fixed". The cut-off reply and the tool round both go
  // on without one.
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "recheck"), 2);
}

TEST(TurnLoop, OpenAIToolRoundThenAnswer) {
  FakeOpenAI host;
  host.echo = true;
  // Index 1 arrives before index 0, and the arguments of call 0 come in two pieces. The loop has
  // to sort by index and join pieces, giving {"query": "x"} for call 0.
  host.streams.push_back({content("", "think "), content("Looking."), fragment(1, "c1", "read_source", "{\"start_line\": NaN}"),
                          fragment(0, "c0", "grep", "{\"query\":"), fragment(0, "", "", " \"x\"}"),
                          fragment(2, "c2", "list_files", ""), finish("tool_calls")});
  host.streams.push_back({content("", " so"), content("final answer"), finish("stop", false)});
  EXPECT_EQ(ss::run_openai_turn(host), "final answer");
  // The arguments of call 1 do not decode, so it shows as "result 1" while its neighbours still
  // run. The second pass has no tally because its stream carried no usage.
  EXPECT_EQ(host.log, (Log{"compact", "interjections", "stream", "tally", "narrate", "order", "run 0", "result 1",
                           "run 2", "serialize", "append round", "nudge", "compact", "interjections", "stream",
                           "append reply", "recheck"}));
  EXPECT_EQ(host.extras_sent[0], (Json{{"reasoning_effort", "high"}}));
  EXPECT_EQ(host.tallies, 1);  // the second stream carried no usage
  EXPECT_EQ(host.narrated, (std::vector<std::string>{"Looking."}));
  // For each stream the reasoning is shown once and then followed by one empty text; chunks
  // without reasoning add no entries between.
  EXPECT_EQ(host.reasoning_shown, (std::vector<std::string>{"think ", "", " so", ""}));
  EXPECT_EQ(host.estimates.back(), 0);
  // The reasoning is trimmed here and rounds are parted by a blank line. Call 1 is missing because
  // its line was empty, and the text "Looking." is not part of the transcript.
  EXPECT_EQ(host.transcript_text, "think\n>> grep\n>> list_files\n\nso\n");
  // One assistant record, three tool replies and the final answer.
  ASSERT_EQ(host.messages.size(), 5u);
  const Json& assistant = host.messages[0];
  EXPECT_EQ(assistant["content"], "Looking.");
  // Unlike the transcript, the echoed reasoning keeps its trailing blank: it goes back as it was
  // received.
  EXPECT_EQ(assistant["reasoning_content"], "think ");
  ASSERT_EQ(assistant["tool_calls"].size(), 3u);
  EXPECT_EQ(assistant["tool_calls"][0]["function"]["arguments"], "{\"query\": \"x\"}");
  EXPECT_EQ(assistant["tool_calls"][1]["function"]["arguments"], "{\"start_line\": NaN}");  // as received
  EXPECT_EQ(Json::parse(host.messages[1]["content"].get<std::string>()),
            (Json{{"ran", "grep"}, {"input", {{"query", "x"}}}}));
  EXPECT_EQ(Json::parse(host.messages[2]["content"].get<std::string>()),
            ss::undecodable_arguments("NaN is not a JSON number"));
  // Call 2 streamed no argument text at all, which reads as an empty map and not as a decoding
  // error.
  EXPECT_EQ(Json::parse(host.messages[3]["content"].get<std::string>())["input"], Json::object());
  EXPECT_EQ(host.messages[4], (Json{{"role", "assistant"}, {"content", "final answer"}, {"reasoning_content", " so"}}));
}

TEST(TurnLoop, OpenAILengthDropsTheCallsAndContinues) {
  FakeOpenAI host;
  // The call looks complete, but a stream that ended for length cannot be relied on to have sent
  // everything, so the call is dropped and the text alone is kept.
  host.streams.push_back({fragment(0, "c0", "grep", "{}"), content("partial"), finish("length")});
  host.streams.push_back({finish("stop", false)});
  // A reply with reasoning and no text answers with the trimmed reasoning, so the turn does not
  // end empty.
  host.streams.push_back({content("", "  only reasoning  "), finish("stop", false)});
  host.rechecks.push_back("");  // an empty follow-up still asks for a round
  EXPECT_EQ(ss::run_openai_turn(host), "only reasoning");
  // No ordering step at all shows that the dropped call never reached the tool round.
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "order"), 0);
  ASSERT_EQ(host.messages.size(), 5u);
  EXPECT_EQ(host.messages[0], (Json{{"role", "assistant"}, {"content", "partial"}}));
  EXPECT_EQ(host.messages[1], (Json{{"role", "user"}, {"content", std::string(ss::OPENAI_CONTINUE_TEXT)}}));
  EXPECT_EQ(host.messages[3], (Json{{"role", "user"}, {"content", ""}}));
}

TEST(TurnLoop, StreamEstimateCountsTextAndReasoningPerRequest) {
  FakeOpenAI host;
  // Nine characters of text give 1, and the tenth, from reasoning, brings 2. The finish shows 2
  // again and the end of the stream sets 0, so text and reasoning are counted together.
  host.streams.push_back({content("123456789"), content("", "x"), ss::StreamChunk{}, finish("stop")});
  const ss::StreamAssembly got = ss::stream_turn(host);
  EXPECT_EQ(got.text(), "123456789");
  // A chunk without a choice (usage only) leaves the estimate alone.
  EXPECT_EQ(host.estimates, (std::vector<std::int64_t>{1, 2, 2, 0}));
  // The tally comes from the finish chunk, which reports usage, and happens once per stream.
  EXPECT_EQ(host.tallies, 1);
}

namespace {

// Plain fields that a test changes between calls, which lets one host walk through the outcomes of
// the recheck in turn.
class FakeRecheck final : public ss::RecheckHost {
 public:
  bool edits = true;
  std::int64_t done = 0, cap = 3;
  std::vector<std::string> errors;
  std::optional<std::string> cards;
  bool committed = false;

  bool has_edits() override { return edits; }
  std::int64_t rechecks_done() override { return done; }
  std::int64_t recheck_cap() override { return cap; }
  std::vector<std::string> commit_errors() override { return errors; }
  void mark_committed() override { committed = true; }
  // Receives the new total, not a step to add.
  void count_recheck(std::int64_t n) override { done = n; }
  std::optional<std::string> scope_cards() override { return cards; }
  // The brackets mark text that went through aliasing, so a test can tell which parts of a message
  // did.
  std::string aliased(std::string_view text) override { return "[" + std::string(text) + "]"; }
};

class FakeQueue final : public ss::InterjectionQueue {
 public:
  std::vector<ss::DrainedInterjection> pending;
  std::vector<std::string> logged;
  std::optional<std::size_t> take() override {
    if (pending.empty()) return std::nullopt;
    // Moves the batch aside so that log_item can read it by position while new items could gather
    // in pending. The clear makes the moved-from vector certainly empty, which the next take
    // relies on.
    taken_ = std::move(pending);
    pending.clear();
    return taken_.size();
  }
  ss::DrainedInterjection log_item(std::size_t i) override {
    logged.push_back(taken_.at(i).text);
    return taken_.at(i);
  }

 private:
  std::vector<ss::DrainedInterjection> taken_;
};

}  // namespace

TEST(TurnLoop, StreamShowsAChunksTextBeforeItsFragmentsFail) {
  FakeOpenAI host;
  host.bad_fragments = true;
  // One chunk carries reasoning, text and fragments together, so the order in which the loop
  // handles its parts becomes visible.
  Chunk bad = fragment(0, "c0", "grep", "{}");
  bad.reasoning = "why";
  bad.content = "so";
  host.streams.push_back({bad, finish("stop")});
  EXPECT_THROW(ss::run_openai_turn(host), core::TypeError);
  EXPECT_EQ(host.reasoning_shown, (std::vector<std::string>{"why"}));
  // One estimate means the failure left the stream before the closing 0 that a finished stream
  // shows.
  ASSERT_EQ(host.estimates.size(), 1u);
  EXPECT_GT(host.estimates[0], 0);
  EXPECT_EQ(host.tallies, 0);  // the stream did not end: no usage yet
}

TEST(TurnLoop, RecheckFixForwardUpToTheCapThenClean) {
  FakeRecheck host;
  host.errors = {"a.py:2: undefined name"};
  host.cards = "{\"scope\": 1}";
  const std::optional<std::string> fix = ss::commit_time_recheck(host);
  ASSERT_TRUE(fix);
  // The cards appear without brackets, so they are passed on as they are and not aliased.
  EXPECT_EQ(*fix, ss::fix_forward_message(host.errors, std::string_view("{\"scope\": 1}")));
  EXPECT_EQ(host.done, 1);
  EXPECT_FALSE(host.committed);
  // At the cap, 3 of 3, the remaining errors no longer ask for another round.
  host.done = 3;
  EXPECT_FALSE(ss::commit_time_recheck(host));
  host.done = 0;
  host.errors.clear();
  // The errors are gone, so the message is built from the aliased head and the unaliased cards,
  // and the work is marked committed.
  EXPECT_EQ(ss::commit_time_recheck(host), ss::clean_check_message("[" + std::string(ss::CLEAN_CHECK_HEAD) + "]",
                                                                    "{\"scope\": 1}"));
  EXPECT_TRUE(host.committed);
  // A clean check without cards has nothing to tell the model, so no further round is asked for.
  host.cards.reset();
  EXPECT_FALSE(ss::commit_time_recheck(host));
  // Without edits the recheck stops before marking anything, which is why the flag is cleared
  // first.
  host.edits = false;
  host.committed = false;
  EXPECT_FALSE(ss::commit_time_recheck(host));
  EXPECT_FALSE(host.committed);
}

TEST(TurnLoop, DrainLogsEachInterjectionOnce) {
  FakeQueue queue;
  EXPECT_FALSE(ss::drain_interjections(queue));
  // The second item has an empty list beside its text, so both forms pass through the message.
  queue.pending = {{"stop", {"A"}}, {"and this", {}}};
  EXPECT_EQ(ss::drain_interjections(queue), ss::interjection_message({{"stop", {"A"}}, {"and this", {}}}));
  EXPECT_EQ(queue.logged, (std::vector<std::string>{"stop", "and this"}));
  // The first drain took the batch, so a second one finds nothing and cannot repeat it.
  EXPECT_FALSE(ss::drain_interjections(queue));
}

namespace {

class FakeAsk final : public ss::AskHost {
 public:
  std::vector<std::string> log;
  // The defaults describe an ordinary question in an edit session with no outside changes; each
  // test flips just what it needs.
  bool edit = true, moved = false, kickoff = false, signature = true, cached = false, fail = false;
  std::optional<std::string> notice, resume, prefix;

  bool edit_session() override { return edit; }
  bool signatures_moved() override { return moved; }
  void reindex() override { log.push_back("reindex"); }
  void save_incremental_cache() override { log.push_back("save cache"); }
  bool kickoff_question() override { return kickoff; }
  bool project_signature() override { return signature; }
  bool cached_orientation() override { return cached; }
  // Logs the number of fields, which is enough to tell the full reset of 18 from the smaller one
  // of 7.
  void reset(std::span<const ss::FieldReset> fields) override {
    log.push_back("reset " + std::to_string(fields.size()));
  }
  void set_committed_write(bool external) override { log.push_back(external ? "committed" : "not committed"); }
  // Hands the notice over and empties it, so a later question cannot repeat it. The resume context
  // works the same way.
  std::optional<std::string> take_run_notice() override { return std::exchange(notice, std::nullopt); }
  std::optional<std::string> take_resume_context() override { return std::exchange(resume, std::nullopt); }
  void record_question(const std::optional<std::string>& p) override {
    log.push_back("question");
    prefix = p;
  }
  void set_answering(bool on) override { log.push_back(on ? "answering" : "answered"); }
  void run_provider_loop() override {
    // The step is logged before the throw, so a failed loop still shows that it was started.
    log.push_back("loop");
    if (fail) throw core::RuntimeError("the stream broke");
  }
  void restore_model() override { log.push_back("restore"); }
  void save_orientation() override { log.push_back("save orientation"); }
  void log_resume_exchange() override { log.push_back("log exchange"); }
};

}  // namespace

TEST(AskTurn, AnOrdinaryQuestionAfterOutsideEdits) {
  FakeAsk host;
  host.moved = true;
  host.notice = "'app.py'";
  host.resume = "CTX\n";
  EXPECT_FALSE(ss::run_ask_turn(host));
  // The moved signatures cause the reindex, which comes before the cache is saved so that the
  // cache holds the new index. They also make the write mark "committed", though this turn wrote
  // nothing.
  EXPECT_EQ(host.log, (Log{"reindex", "save cache", "question", "reset 18", "committed", "answering", "loop",
                           "answered", "restore", "log exchange"}));
  EXPECT_EQ(host.prefix, ss::question_prefix("CTX\n", "'app.py'"));
  EXPECT_EQ(ss::TURN_RESET.back().name, "_touched_scopes");
}

TEST(AskTurn, TheOrientationQuestionFromTheCacheRecordsNothing) {
  FakeAsk host;
  host.kickoff = host.cached = true;
  host.notice = "kept";
  EXPECT_TRUE(ss::run_ask_turn(host));
  // A cache hit stops after the small reset: no question is recorded and no loop runs.
  EXPECT_EQ(host.log, (Log{"save cache", "reset 7"}));
  EXPECT_EQ(host.notice, "kept");  // a hit does not consume the notice
  host.log.clear();
  host.cached = false;
  EXPECT_FALSE(ss::run_ask_turn(host));
  EXPECT_EQ(host.log.back(), "log exchange");
  // After a model run the orientation is saved just before the exchange is logged, ready for the
  // next time it is asked.
  EXPECT_EQ(host.log[host.log.size() - 2], "save orientation");
  EXPECT_EQ(host.prefix, ss::question_prefix(std::nullopt, "kept"));  // consumed by the model's turn
  host.log.clear();
  host.edit = false;  // outside an edit session the orientation question is an ordinary one
  EXPECT_FALSE(ss::run_ask_turn(host));
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "save orientation"), 0);
  // Saving the cache, recording the question and the reset come first, so the write mark sits at
  // index 3. With no outside edits it is "not committed".
  EXPECT_EQ(host.log[3], "not committed");
}

TEST(AskTurn, AFailedLoopStillStopsAnsweringAndRestoresTheModel) {
  FakeAsk host;
  host.fail = true;
  EXPECT_THROW(ss::run_ask_turn(host), core::RuntimeError);
  // Answering is switched off and the model restored even though the error leaves the turn. The
  // exchange is not logged, since that step comes after a loop that succeeded.
  EXPECT_EQ(host.log, (Log{"save cache", "question", "reset 18", "not committed", "answering", "loop", "answered",
                           "restore"}));
}
