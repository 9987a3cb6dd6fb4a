/*
 * Runs the session's history, request and bookkeeping steps over plain Json records, by way of
 * templates instantiated with JsonTree. Free functions take a messages list or a session record
 * and either change it in place or return a new value. The host classes keep a session record of
 * their own, so small subclasses here stub the abstract steps and expose that record for the
 * checks. A tool round runs through several of these parts: calls are read from a reply, added to
 * a round, given results by index, serialized in call order and appended to the history.
 */
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/session/message_walks.h"
#include "colloquy/session/requests.h"
#include "colloquy/session/response_reads.h"
#include "colloquy/session/result_stubs.h"
#include "colloquy/session/session_fields.h"
#include "colloquy/session/tool_round.h"
#include "colloquy/session/tree_hosts.h"
#include "colloquy/session/tree_loops.h"
#include "colloquy/session/usage_tally.h"
#include "colloquy/settings/json_tree.h"
#include "core/errors.h"
#include "core/json.h"

namespace ss = colloquy::session;
using colloquy::settings::JsonTree;
using core::Json;

namespace {

const Json kMarker = {{"type", "ephemeral"}};

// A braced list whose items are all pairs that start with a string becomes an object, which is why
// these records need no explicit Json::object.
Json block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
Json marked(const std::string& text) {
  Json b = block(text);
  b["cache_control"] = kMarker;
  return b;
}

// The old marker leaves "b" and the new one lands on "d". A history thus carries one marker among
// its user messages, however many turns have passed.
TEST(CacheMarker, MovesToTheLastBlockOfTheNewestUserMessage) {
  Json messages = Json::array({
      {{"role", "user"}, {"content", Json::array({block("a"), marked("b")})}},
      {{"role", "assistant"}, {"content", Json::array({marked("kept")})}},
      {{"role", "user"}, {"content", Json::array({"not a block", block("c"), block("d")})}},
  });
  // The history is changed in place. The plain string in the newest content is no object that
  // could carry a marker, and it stays as it is.
  ss::move_cache_marker<JsonTree>(messages);
  EXPECT_EQ(messages[0]["content"], Json::array({block("a"), block("b")}));
  // Only user messages are cleared.
  EXPECT_EQ(messages[1]["content"], Json::array({marked("kept")}));
  EXPECT_EQ(messages[2]["content"], Json::array({"not a block", block("c"), marked("d")}));
}

// A plain string has no place for cache_control, so the content is rewritten as a list with one
// text block that can hold it.
TEST(CacheMarker, ATextContentBecomesOneMarkedBlock) {
  Json messages = Json::array({{{"role", "user"}, {"content", "hello"}}});
  ss::move_cache_marker<JsonTree>(messages);
  EXPECT_EQ(messages[0]["content"], Json::array({marked("hello")}));
}

// Clearing does not depend on placing. In all four cases the old marker goes although no new one
// is set, so a history may end up with none.
TEST(CacheMarker, NoMarkerWhenTheNewestIsNotFromTheUserOrHasNoBlockToCarryIt) {
  for (Json last : {Json{{"role", "assistant"}, {"content", "x"}}, Json{{"role", "user"}, {"content", Json::array()}},
                    Json{{"role", "user"}, {"content", Json::array({"plain"})}}, Json{{"role", "user"}}}) {
    Json messages = Json::array({{{"role", "user"}, {"content", Json::array({marked("old")})}}, last});
    ss::move_cache_marker<JsonTree>(messages);
    EXPECT_EQ(messages[0]["content"], Json::array({block("old")})) << last.dump();
    // The last record must stay exactly as it was; the one without content does not gain an empty
    // content either.
    EXPECT_EQ(messages[1], last);
  }
  Json empty = Json::array();
  ss::move_cache_marker<JsonTree>(empty);
  EXPECT_EQ(empty, Json::array());
}

TEST(Interjection, FoldsIntoTheNewestUserMessageElseIsAppended) {
  const Json said = {{"role", "user"}, {"content", "also this"}};
  Json text_last = Json::array({{{"role", "user"}, {"content", "first"}}});
  // Two texts are joined by a blank line, so the history keeps one user record and not two in a
  // row.
  ss::fold_interjection<JsonTree>(text_last, said);
  EXPECT_EQ(text_last, Json::array({{{"role", "user"}, {"content", "first\n\nalso this"}}}));

  Json blocks_last = Json::array({{{"role", "user"}, {"content", Json::array({block("r")})}}});
  // Block content is extended by a text block after the ones present, which leaves a tool result
  // ahead of the added words.
  ss::fold_interjection<JsonTree>(blocks_last, said);
  EXPECT_EQ(blocks_last[0]["content"], Json::array({block("r"), block("also this")}));

  // An empty history, a newest message from the assistant and a user message with null content
  // offer nothing to fold into, so the record is pushed whole.
  for (Json messages : {Json::array(), Json::array({{{"role", "assistant"}, {"content", "x"}}}),
                        Json::array({{{"role", "user"}, {"content", nullptr}}})}) {
    Json before = messages;
    ss::fold_interjection<JsonTree>(messages, said);
    before.push_back(said);
    EXPECT_EQ(messages, before);
  }
}

TEST(SystemBlocks, TheMarkerIsOnTheFirstBlockOnly) {
  // Without a tail the whole prompt is one marked block. With one, the tail follows as a second
  // block without a marker, so a changing tail stays outside the marked part.
  EXPECT_EQ(ss::system_block_list<JsonTree>({"all", std::nullopt}), Json::array({marked("all")}));
  EXPECT_EQ(ss::system_block_list<JsonTree>({"static", "rest"}), Json::array({marked("static"), block("rest")}));
}

}  // namespace

namespace {

TEST(ResultStubs, OldResultsAreStubbedInPlaceBeforeTheCutoff) {
  Json messages = Json::array({
      {{"role", "tool"}, {"tool_call_id", "a"}, {"content", "big a"}},
      {{"role", "user"},
       {"content", Json::array({block("keep"),
                                {{"type", "tool_result"}, {"tool_use_id", "b"}, {"content", "big b"}},
                                {{"type", "tool_result"}, {"tool_use_id", "c"}, {"content", "[context-evicted] old"}}})}},
      {{"role", "tool"}, {"tool_call_id", "a"}, {"content", "after the cutoff"}},
  });
  // The leading "s" of an id key says that the id was a text: the message's id "a" is looked up as
  // "sa". The other two fields are the tool's name and the hint, which together make the stub's
  // text.
  const std::vector<ss::StubCall> calls = {{"sa", "read_source", "x.py"}, {"sb", "grep", ""}};
  std::vector<std::size_t> measured;
  // The list gives each message's length, and 2 is the cutoff index, so messages 0 and 1 may be
  // stubbed. The two huge lengths keep the total high after the first stub (5 + 1,000,000,000 +
  // 5), so the walk goes on to message 1. The callback returns a message's new length once it has
  // been changed.
  ss::stub_results_in<JsonTree>(messages, {1'000'000'000, 1'000'000'000, 5}, calls, 2, [&](std::size_t i) {
    measured.push_back(i);
    return std::int64_t{5};
  });
  EXPECT_EQ(messages[0]["content"], ss::stub_text("read_source", "x.py"));
  EXPECT_EQ(messages[1]["content"][0], block("keep"));
  EXPECT_EQ(messages[1]["content"][1]["content"], ss::stub_text("grep", ""));
  // Stubbed already, and past the cutoff: left alone.
  EXPECT_EQ(messages[1]["content"][2]["content"], "[context-evicted] old");
  EXPECT_EQ(messages[2]["content"], "after the cutoff");
  // Message 1 holds two results but is measured once, and message 2 is not measured at all.
  EXPECT_EQ(measured, (std::vector<std::size_t>{0, 1}));
}

TEST(ResultStubs, NothingIsStubbedOnceTheHistoryIsSmall) {
  Json messages = Json::array({{{"role", "tool"}, {"tool_call_id", "a"}, {"content", "small"}}});
  const Json before = messages;
  // The cutoff of 1 does cover this message; its total length of 10 is what spares it.
  ss::stub_results_in<JsonTree>(messages, {10}, {}, 1, [](std::size_t) { return std::int64_t{0}; });
  EXPECT_EQ(messages, before);
}

}  // namespace

namespace {

// The blocks of assistant records first, then their listed calls; other
// records and blocks give none.
TEST(ResultStubs, CallLabelsReadInHistoryOrder) {
  // The user's tool_use block and the bare string must give nothing. The last record has text
  // content without blocks, yet its listed calls still count.
  const Json messages = Json::array(
      {{{"role", "user"}, {"content", Json::array({{{"type", "tool_use"}, {"id", "x"}, {"name", "no"}}})}},
       {{"role", "assistant"},
        {"content", Json::array({{{"type", "text"}, {"text", "t"}},
                                 {{"type", "tool_use"}, {"id", "u1"}, {"name", "search"}, {"input", {{"query", "q"}}}},
                                 {{"type", "tool_use"}, {"id", 7}, {"name", nullptr}}})},
        {"tool_calls", 1}},
       "not a record",
       {{"role", "assistant"}, {"content", "plain"}, {"tool_calls", 2}}});
  // The first callback turns a call's input into its hint and is handed null when the block has no
  // input. The second returns the calls listed in an assistant record's tool_calls.
  const std::vector<ss::StubCall> calls = ss::history_stub_calls<JsonTree>(
      messages, [](const Json& input) { return input.is_null() ? std::string("-") : input.dump(); },
      [](const Json& msg) { return std::vector<ss::StubCall>{{"listed", msg["tool_calls"].dump(), ""}}; });
  // Two blocks and one listed call come from the first assistant record and one listed call from
  // the second.
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0].id_key, "su1");
  EXPECT_EQ(calls[0].name, "search");
  EXPECT_EQ(calls[0].key, R"({"query":"q"})");
  // A numeric id gets "r" and a text id "s", so the number 7 and the text "7" cannot be taken for
  // the same call. A null name reads as "?".
  EXPECT_EQ(calls[1].id_key, "r7");
  EXPECT_EQ(calls[1].name, "?");
  EXPECT_EQ(calls[1].key, "-");
  EXPECT_EQ(calls[2].name, "1");
  EXPECT_EQ(calls[3].name, "2");
}

// New counters follow the old entries, as a host map keeps them.
TEST(UsageTally, EachCounterGrowsAndOtherEntriesStay) {
  // Stored counters may be of odd kinds. The 2.7 with 2 added gives the whole number 4, and the
  // boolean counts as 0, so the cache reads come to 3.
  const Json old = {{"input_tokens", 10}, {"output_tokens", 2.7}, {"cache_read_tokens", true}, {"note", "kept"}};
  const Json tally = ss::usage_tallied<JsonTree>(old, {1, 2, 3, 4, 5});
  EXPECT_EQ(tally, (Json{{"input_tokens", 11},
                         {"output_tokens", 4},
                         {"cache_read_tokens", 3},
                         {"note", "kept"},
                         {"cache_write_tokens", 4},
                         {"reasoning_tokens", 5}}));
  // The tally comes back as a new value and the old record is not touched, so the caller has to
  // store the result.
  EXPECT_EQ(old["input_tokens"], 10);
  // With no earlier tally the counters start from zero.
  EXPECT_EQ(ss::usage_tallied<JsonTree>(nullptr, {1, 0, 0, 0, 0})["input_tokens"], 1);
}

TEST(SessionFields, EscalationSwitchesOnceAndRestoresTheBase) {
  // A null alias turns escalation off. The answer is an error record and not an exception.
  Json off = {{"_escalate_alias", nullptr}};
  EXPECT_EQ(ss::escalate<JsonTree>(off, "why"), (Json{{"error", ss::ESCALATION_OFF}}));
  Json self = {{"_escalate_alias", "big"},  {"escalated", false},         {"_escalate_dryrun", false},
               {"model_id", "base-model"}, {"_escalate_target", "big-1"}, {"_base_model_id", "base-model"}};
  // The first call moves model_id to _escalate_target and stores the reason. A second call changes
  // nothing: it names the current model, and the reason stays "hard".
  EXPECT_EQ(ss::escalate<JsonTree>(self, "hard"), (Json{{"ok", ss::ESCALATED}, {"reason_recorded", "hard"}}));
  EXPECT_EQ(self["model_id"], "big-1");
  EXPECT_EQ(self["escalation_reason"], "hard");
  EXPECT_EQ(ss::escalate<JsonTree>(self, "again"), (Json{{"ok", ss::ALREADY_ESCALATED}, {"model", "big-1"}}));
  EXPECT_EQ(self["escalation_reason"], "hard");
  // Restoring clears the escalated flag along with the model, so the session can escalate again
  // later.
  ss::restore_model<JsonTree>(self);
  EXPECT_EQ(self["model_id"], "base-model");
  EXPECT_EQ(self["escalated"], false);
  // A dry run records the switch and keeps the model.
  Json dry = self;
  // The copy was taken after the restore, so it starts on the base model with no escalation, and
  // the switch recorded below is its own.
  dry["_escalate_dryrun"] = true;
  ss::escalate<JsonTree>(dry, "try");
  EXPECT_EQ(dry["escalated"], true);
  EXPECT_EQ(dry["model_id"], "base-model");
  // A base that is no non-empty text is never restored.
  for (const Json& base : {Json(nullptr), Json(""), Json(3)}) {
    Json up = {{"escalated", true}, {"model_id", "big-1"}, {"_base_model_id", base}};
    ss::restore_model<JsonTree>(up);
    EXPECT_EQ(up["model_id"], "big-1");
    EXPECT_EQ(up["escalated"], true);
  }
}

// _plan_nudged is spent only when a nudge is really given. Rounds without a write, and a module
// with the nudge turned off, leave it false, so a later round can still get the message.
TEST(SessionFields, PlanNudgeComesOnceAfterAWriteWithoutAPlan) {
  const Json m = {{"PLAN_NUDGE_ENABLED", true}, {"PLAN_NUDGE_TOOLS", {"create_file", "edit_lines"}}, {"PLAN_NUDGE", "N"}};
  const Json wrote = Json::array({{{"name", "search"}}, {{"name", "edit_lines"}}});
  Json self = {{"_plan_nudged", false}, {"plan", Json::array()}};
  // A search is not among PLAN_NUDGE_TOOLS, so a round made of it alone gives null.
  EXPECT_TRUE(ss::plan_nudge_message<JsonTree>(m, self, Json::array({{{"name", "search"}}})).is_null());
  EXPECT_EQ(self["_plan_nudged"], false);
  EXPECT_EQ(ss::plan_nudge_message<JsonTree>(m, self, wrote), (Json{{"role", "user"}, {"content", "N"}}));
  // The same round again gives null, because the call before it set _plan_nudged in self.
  EXPECT_TRUE(ss::plan_nudge_message<JsonTree>(m, self, wrote).is_null());
  Json planned = {{"_plan_nudged", false}, {"plan", Json::array({"step"})}};
  EXPECT_TRUE(ss::plan_nudge_message<JsonTree>(m, planned, wrote).is_null());
  Json off_m = m;
  off_m["PLAN_NUDGE_ENABLED"] = false;
  // A null plan counts as no plan, so the disabled setting is the one thing that holds the nudge
  // back here.
  Json fresh = {{"_plan_nudged", false}, {"plan", nullptr}};
  EXPECT_TRUE(ss::plan_nudge_message<JsonTree>(off_m, fresh, wrote).is_null());
  EXPECT_EQ(fresh["_plan_nudged"], false);
}

TEST(SessionFields, TranscriptLineAndSelectionNames) {
  // Arguments are expected as JSON text, as a provider sends them. The object passed below is
  // therefore not searched for a query, although it has one.
  EXPECT_EQ(ss::transcript_line_of<JsonTree>(Json{{"name", "search"}, {"arguments", R"({"query": "q"})"}}),
            ss::transcript_tool_line("search", std::string(R"({"query": "q"})")));
  // A missing name shows as "?"; arguments that are no text give no hint.
  EXPECT_EQ(ss::transcript_line_of<JsonTree>(Json{{"name", nullptr}, {"arguments", ""}}), ">> ?");
  EXPECT_EQ(ss::transcript_line_of<JsonTree>(Json{{"name", "x"}, {"arguments", {{"query", "q"}}}}), ">> x");
  EXPECT_TRUE(ss::selection_names<JsonTree>(Json::array()).empty());
  EXPECT_EQ(ss::selection_names<JsonTree>(Json::array({"a", 2})), (std::vector<std::string>{"a", "2"}));
  // A selection that is a lone text is read as a list of one name, and items that are no text are
  // spelled out, so 2 becomes "2".
  EXPECT_EQ(ss::selection_names<JsonTree>(Json("one")), (std::vector<std::string>{"one"}));
}

// The OpenAI-compatible names, details falling back to the output record
// when the completion record is empty; the tally replaced and the turn's
// output count grown.
TEST(SessionFields, UsageRecordReadAndTallied) {
  // The completion details are an empty object, so the 5 thinking tokens must come from
  // output_tokens_details. The record then still reports has_completion_details, which usage_delta
  // needs before it counts them.
  const Json u = {{"prompt_tokens", 7},
                  {"completion_tokens", 3},
                  {"prompt_tokens_details", {{"cached_tokens", 2}}},
                  {"completion_tokens_details", Json::object()},
                  {"output_tokens_details", {{"thinking_tokens", 5}}}};
  const ss::UsageRecord r = ss::usage_record<JsonTree>(u);
  EXPECT_EQ(r.prompt_tokens, 7);
  EXPECT_EQ(r.prompt_cached_tokens, 2);
  EXPECT_TRUE(r.has_completion_details);
  EXPECT_EQ(r.thinking_tokens, 5);
  Json self = {{"usage", {{"input_tokens", 1}}}, {"turn_output_tokens", 4}};
  // The callback hands over the tally to grow. Its input goes from 1 to 8 with the 7 prompt
  // tokens, and the turn's output from 4 to 7 with the 3 completion tokens.
  ss::tally_usage<JsonTree>(self, u, [&] { return self["usage"]; });
  EXPECT_EQ(self["usage"]["input_tokens"], 8);
  EXPECT_EQ(self["usage"]["cache_read_tokens"], 2);
  EXPECT_EQ(self["usage"]["reasoning_tokens"], 5);
  EXPECT_EQ(self["turn_output_tokens"], 7);
  // Without a usage record the tally is not even read; the callback would throw if it were.
  ss::tally_usage<JsonTree>(self, nullptr, [&]() -> Json { throw std::logic_error("read without a record"); });
  EXPECT_EQ(self["turn_output_tokens"], 7);
}

// A usage chunk with no choice, then a delta whose texts that are no text
// read as none; the fragments are left for their own read.
TEST(ResponseReads, StreamChunksAndTheirFragments) {
  // Both are filled by stream_chunk and live across chunks, so a value taken from one chunk can
  // still be there after the next. The has_ flags tell what the latest chunk brought.
  Json usage, fragments;
  ss::StreamChunk c = ss::stream_chunk<JsonTree>(Json{{"usage", {{"prompt_tokens", 1}}}, {"choices", Json::array()}},
                                                 usage, fragments);
  EXPECT_TRUE(c.has_usage);
  EXPECT_FALSE(c.has_choice);
  EXPECT_EQ(usage, (Json{{"prompt_tokens", 1}}));
  const Json calls = Json::array({{{"index", 1}, {"id", "c1"}, {"function", {{"name", "search"}, {"arguments", 7}}}},
                                  {{"id", nullptr}}});
  // A null usage leaves the record from the chunk before in place. The reasoning of 3 is no text
  // and reads as empty, while the content beside it is still taken.
  c = ss::stream_chunk<JsonTree>(
      Json{{"usage", nullptr},
           {"choices", Json::array({{{"finish_reason", "tool_calls"},
                                     {"delta", {{"content", "hi"}, {"reasoning_content", 3}, {"tool_calls", calls}}}}})}},
      usage, fragments);
  EXPECT_FALSE(c.has_usage);
  EXPECT_EQ(usage, (Json{{"prompt_tokens", 1}}));
  EXPECT_TRUE(c.has_choice);
  EXPECT_TRUE(c.has_fragments);
  EXPECT_EQ(c.finish, "tool_calls");
  EXPECT_EQ(c.content, "hi");
  EXPECT_EQ(c.reasoning, "");
  // The fragments get a read of their own. A missing index stays unset and does not become 0,
  // which would be mistaken for the first call.
  const std::vector<ss::ToolFragment> parts = ss::tool_fragments<JsonTree>(fragments);
  ASSERT_EQ(parts.size(), 2U);
  EXPECT_EQ(parts[0].index, 1);
  EXPECT_EQ(parts[0].id, "c1");
  EXPECT_TRUE(parts[0].has_function);
  EXPECT_EQ(parts[0].name, "search");
  EXPECT_EQ(parts[0].arguments, "");
  EXPECT_FALSE(parts[1].index.has_value());
  EXPECT_FALSE(parts[1].has_function);
  // A delta without tool_calls reports no fragments, even though the chunk before it had some.
  c = ss::stream_chunk<JsonTree>(Json{{"choices", Json::array({{{"delta", {{"content", "x"}}}}})}}, usage, fragments);
  EXPECT_FALSE(c.has_fragments);
}

TEST(ResponseReads, MessagesBlocksAndTheRoundsReplies) {
  const Json content = Json::array({{{"type", "text"}, {"text", "a"}},
                                    {{"type", "tool_use"}, {"id", "u1"}},
                                    {{"type", "text"}, {"text", 5}},
                                    {{"type", "tool_use"}, {"id", "u2"}}});
  // A finished block's text is spelled out when it is not a string, 5 as "5", unlike the texts of
  // a stream delta, which then read as empty.
  EXPECT_EQ(ss::block_texts<JsonTree>(content), (std::vector<std::string>{"a", "5"}));
  const std::vector<Json> uses = ss::blocks_of_type<JsonTree>(content, "tool_use");
  ASSERT_EQ(uses.size(), 2U);
  // The callback gets a position in uses and not in content. The second tool_use is the content's
  // fourth block but asks for reply 1.
  const Json blocks = ss::tool_result_blocks<JsonTree>(uses, [](std::size_t i) { return Json("r" + std::to_string(i)); });
  EXPECT_EQ(blocks, Json::array({{{"type", "tool_result"}, {"tool_use_id", "u1"}, {"content", "r0"}},
                                 {{"type", "tool_result"}, {"tool_use_id", "u2"}, {"content", "r1"}}}));
  ss::StreamedToolCall call;
  call.id = "c1";
  call.arguments = "{}";
  // A call whose name was not set keeps a null name in its record, so the key is there in either
  // case.
  EXPECT_EQ(ss::call_record<JsonTree>(call), (Json{{"id", "c1"}, {"name", nullptr}, {"arguments", "{}"}}));
  EXPECT_EQ(ss::tool_reply<JsonTree>("c1", "done"), (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "done"}}));
}

// Replies follow the calls' order whatever order the results came in; a
// call left without a result stops the serialization at it.
TEST(ToolRound, SerializesInCallOrderAndReportsAMissingResult) {
  // Calls are added first and results are set by the index of the call, so tools may finish in any
  // order. Replies exist after serialize has run.
  ss::ToolRound<JsonTree> round;
  round.add("a", {{"x", 1}});
  round.add("b", Json::object());
  round.set_result(1, "rb");
  // A null is a result like any other: call 0 counts as answered and gives "a:null", and the
  // callback for a missing result stays unused.
  round.set_result(0, nullptr);
  const auto serialize = [](const Json& name, const Json& result) {
    return Json(name.get<std::string>() + ":" + result.dump());
  };
  round.serialize(serialize, [](std::size_t) { throw std::logic_error("missing"); });
  EXPECT_EQ(round.reply(0), "a:null");
  EXPECT_EQ(round.reply(1), "b:\"rb\"");
  // The third call joins a round already serialized and gets no result. The next serialize must
  // reach index 2 and report it there.
  round.add("c", nullptr);
  std::size_t missing = 99;
  EXPECT_THROW(round.serialize(serialize,
                               [&](std::size_t i) {
                                 // Storing the index before the throw lets the test see which call
                                 // stopped the walk.
                                 missing = i;
                                 throw std::logic_error("missing");
                               }),
               std::logic_error);
  EXPECT_EQ(missing, 2U);
  round.clear();
  EXPECT_EQ(round.size(), 0U);
  // After clear the old indexes are gone, so a result that comes in late is refused and cannot
  // attach itself to a call of the next round.
  EXPECT_THROW(round.set_result(0, "late"), std::out_of_range);
}

// The ask turn's field steps over plain records; the calls are not reached.
class FieldAsk final : public ss::TreeAskHost<JsonTree> {
 public:
  using TreeAskHost::TreeAskHost;
  bool signatures_moved() override { return false; }
  void reindex() override {}
  void save_incremental_cache() override {}
  bool project_signature() override { return false; }
  bool cached_orientation() override { return false; }
  void reset(std::span<const ss::FieldReset>) override {}
  std::optional<std::string> take_run_notice() override { return std::nullopt; }
  void run_provider_loop() override {}
  void restore_model() override {}
  void save_orientation() override {}
  void log_resume_exchange() override {}
  // The base works on its own copy of the session, so the effect of a step is read here and not
  // from the record given to the constructor.
  const Json& session() const { return self_; }
  const Json& root() const { return root_; }
};

TEST(TreeHosts, AskTurnFieldSteps) {
  const Json m = {{"CHAT_KICKOFF", "orient me"}};
  const Json self = {{"edit_config", {{"root", "/p"}}},
                     {"index", {{"source_root", "/p"}}},
                     {"user_log", {"earlier"}},
                     {"messages", Json::array()},
                     {"_resume_context", "R: "}};
  // The arguments are the module's settings, the session, the question and the active context,
  // null for none. The question equals CHAT_KICKOFF, as a kickoff requires.
  FieldAsk ask(m, self, "orient me", nullptr);
  EXPECT_TRUE(ask.edit_session());
  EXPECT_EQ(ask.root(), "/p");
  EXPECT_TRUE(ask.kickoff_question());
  // Taking the resume context uses it up, so it can go ahead of one question at most.
  EXPECT_EQ(ask.take_resume_context(), "R: ");
  EXPECT_EQ(ask.take_resume_context(), std::nullopt);
  // The resume text goes in front of the question in the message sent, while user_log gets the
  // question as the user typed it.
  ask.record_question(std::string("R: "));
  ask.set_answering(true);
  ask.set_committed_write(false);
  EXPECT_EQ(ask.session()["user_log"], (Json{"earlier", "orient me"}));
  // _run_start is the log's length before this question was added: one earlier entry makes it 1,
  // the zero-based place of the new one.
  EXPECT_EQ(ask.session()["_run_start"], 1);
  EXPECT_EQ(ask.session()["messages"], Json::array({{{"role", "user"}, {"content", "R: orient me"}}}));
  EXPECT_EQ(ask.session()["answering"], true);
  EXPECT_EQ(ask.session()["turn_committed_write"], false);
  // An active context, another question or no root: no kickoff.
  EXPECT_FALSE(FieldAsk(m, self, "orient me", {{"file", "a.py"}}).kickoff_question());
  EXPECT_FALSE(FieldAsk(m, self, "other", nullptr).kickoff_question());
  // Both sources of a root are taken away, the edit configuration and the index's source_root. The
  // missing edit configuration also means that this is no edit session.
  Json rootless = self;
  rootless["index"]["source_root"] = nullptr;
  rootless["edit_config"] = nullptr;
  FieldAsk plain(m, rootless, "orient me", nullptr);
  EXPECT_FALSE(plain.kickoff_question());
  EXPECT_FALSE(plain.edit_session());
}

// One fixed error makes the check fail whenever it is asked. There are no scope cards, and the
// text passes through unaliased, so the counter is the part under test.
class FieldRecheck final : public ss::TreeRecheckHost<JsonTree> {
 public:
  using TreeRecheckHost::TreeRecheckHost;
  std::vector<std::string> commit_errors() override { return {"E1"}; }
  std::optional<std::string> scope_cards() override { return std::nullopt; }
  std::string aliased(std::string_view said) override { return std::string(said); }
  const Json& session() const { return self_; }
};

class FieldCards final : public ss::TreeScopeCardHost<JsonTree> {
 public:
  using TreeScopeCardHost::TreeScopeCardHost;
  // scopes_ is filled by take_scopes, so that call has to come first. Dumping the scope shows
  // which one an index stands for.
  std::optional<std::string> card_json(std::size_t i) override { return scopes_.at(i).dump(); }
  const Json& session() const { return self_; }
};

// The recheck counts each failing check up to the module's cap; the cards
// come from the first touched scopes, once.
TEST(TreeHosts, RecheckAndScopeCardFieldSteps) {
  const Json m = {{"COMMIT_RECHECK_CAP", 1}};
  // No _commit_rechecks field is given, and its absence reads as 0.
  FieldRecheck recheck(m, Json{{"edited_originals", {{"a.py", "x"}}}});
  EXPECT_TRUE(recheck.has_edits());
  EXPECT_EQ(recheck.rechecks_done(), 0);
  // With 0 rechecks done and a cap of 1, the failing check still gives a message, and the count
  // moves to 1.
  EXPECT_TRUE(ss::commit_time_recheck(recheck).has_value());
  EXPECT_EQ(recheck.session()["_commit_rechecks"], 1);
  EXPECT_FALSE(FieldRecheck(m, Json{{"edited_originals", Json::object()}}).has_edits());
  FieldCards cards(m, Json{{"_commit_cards_shown", false}, {"_touched_scopes", {"s1", "s2", "s3", "s4"}}});
  EXPECT_FALSE(cards.cards_shown());
  // Three of the four scopes are taken, from the front, so index 2 is "s3" and "s4" is left out.
  EXPECT_EQ(cards.take_scopes(3), 3U);
  EXPECT_EQ(cards.card_json(2), "\"s3\"");
  cards.mark_cards_shown();
  EXPECT_TRUE(cards.cards_shown());
  // A session without the _commit_cards_shown field counts as having shown its cards, so none are
  // offered. They need the field present and false.
  EXPECT_TRUE(FieldCards(m, Json::object()).cards_shown());
  EXPECT_EQ(FieldCards(m, Json{{"_touched_scopes", nullptr}}).take_scopes(3), 0U);
}

// The arguments in the order the requests list them; the settings read at
// the call.
TEST(Requests, ArgumentsOfEachRequest) {
  // Requests are compared by their dumps, so the order of the keys counts as well as the values.
  const Json m = {{"ANTHROPIC_EFFORT", "high"}, {"ANTHROPIC_THINKING", {{"type", "adaptive"}}}};
  const Json self = {{"model_id", "m1"},        {"max_output_tokens", 100}, {"tools", {"t"}},
                     {"messages", {"h"}},        {"tools_openai", {"o"}},    {"provider", "anthropic"},
                     {"_openai_native", false}};
  const Json kw = ss::anthropic_request<JsonTree>(m, self, [] { return Json{"sys"}; });
  EXPECT_EQ(kw.dump(), Json({{"model", "m1"},
                             {"max_tokens", 100},
                             {"system", {"sys"}},
                             {"thinking", {{"type", "adaptive"}}},
                             {"output_config", {{"effort", "high"}}},
                             {"tools", {"t"}},
                             {"messages", {"h"}}})
                           .dump());
  // The caller's own arguments go in last, after the streaming options. This is how a token cap
  // reaches the request.
  const Json stream = ss::openai_request<JsonTree>(self, Json{{"max_tokens", 5}});
  EXPECT_EQ(stream.dump(), Json({{"model", "m1"},
                                 {"messages", {"h"}},
                                 {"tools", {"o"}},
                                 {"tool_choice", "auto"},
                                 {"stream", true},
                                 {"stream_options", {{"include_usage", true}}},
                                 {"max_tokens", 5}})
                               .dump());
  const Json asked = Json::array({{{"role", "user"}, {"content", "sum"}}});
  // The summary request carries neither the system prompt nor the tools, and its messages are the
  // ones passed in, not the session's history.
  ss::SummaryCall<JsonTree> call = ss::summary_call<JsonTree>(m, self, asked);
  EXPECT_FALSE(call.openai);
  EXPECT_EQ(call.args.dump(), Json({{"model", "m1"},
                                    {"max_tokens", ss::SUMMARY_MAX_TOKENS},
                                    {"thinking", {{"type", "adaptive"}}},
                                    {"output_config", {{"effort", "high"}}},
                                    {"messages", asked}})
                                  .dump());
  // The cap's key depends on _openai_native: max_completion_tokens when it is set, max_tokens for
  // another server with the same API. The thinking and effort settings are left out of this form.
  Json native = self;
  native["provider"] = "openai";
  native["_openai_native"] = true;
  call = ss::summary_call<JsonTree>(m, native, asked);
  EXPECT_TRUE(call.openai);
  EXPECT_EQ(call.args.dump(),
            Json({{"model", "m1"}, {"messages", asked}, {"max_completion_tokens", ss::SUMMARY_MAX_TOKENS}}).dump());
  native["_openai_native"] = false;
  EXPECT_TRUE(ss::summary_call<JsonTree>(m, native, asked).args.contains("max_tokens"));
}

// The stubs do no work, so the test reaches just the steps that the base reads from its records.
// lengths gives one number per message, four for the history below.
class FieldCompaction final : public ss::TreeCompactionHost<JsonTree> {
 public:
  using TreeCompactionHost::TreeCompactionHost;
  std::vector<std::int64_t> lengths() override { return {10, 20, 30, 40}; }
  void stub_old_results(std::size_t) override {}
  std::string user_messages_block() override { return ""; }
  Summary summarize(std::string_view) override { return {}; }
  std::optional<std::string> archive(std::string_view) override { return std::nullopt; }
  void report(std::string_view) override {}
  void fold_old() override {}
  void replace_old(std::string_view) override {}
  const Json& old_part() const { return old_; }
  const Json& session() const { return self_; }
};

// Roles and earlier notes are read from map records only; the old part set
// aside is the history's slice.
TEST(TreeHosts, CompactionFieldSteps) {
  // A note is known by how its content begins, so the added "]" does not matter, and a note may
  // come from the user or the assistant.
  const Json messages = Json::array({{{"role", "system"}, {"content", "s"}},
                                     {{"role", "user"}, {"content", std::string(ss::kSummaryNoteHead) + "]"}},
                                     "not a record",
                                     {{"role", "assistant"}, {"content", std::string(ss::kDropNoteHead)}}});
  FieldCompaction host(Json{{"LIVE_TRANSCRIPT", true}}, Json{{"transcript", "t"}, {"keep_folded", false}}, messages);
  const std::vector<ss::MessageFacts> facts = host.facts();
  ASSERT_EQ(facts.size(), 4U);
  EXPECT_TRUE(facts[0].system && !facts[0].note);
  EXPECT_TRUE(facts[1].note && !facts[1].assistant);
  // The bare string has no role to read, yet it keeps its place and its length of 30. Dropping it
  // would shift the facts against the messages.
  EXPECT_EQ(facts[2].length, 30);
  EXPECT_FALSE(facts[2].note || facts[2].system || facts[2].assistant);
  EXPECT_TRUE(facts[3].assistant && facts[3].note);
  // The range is half open: 1 to 3 takes messages 1 and 2. The system record before it and the
  // last message stay outside.
  host.set_aside(1, 3);
  EXPECT_EQ(host.old_part(), Json::array({messages[1], messages[2]}));
  EXPECT_TRUE(host.live_transcript());
  EXPECT_FALSE(host.keeps_folded());
  host.add_to_transcript("+note");
  EXPECT_EQ(host.session()["transcript"], "t+note");
}

TEST(SessionFields, NarrationBubblesAreNumberedInOrder) {
  Json self = {{"_narration_seq", 2}, {"live_narration", Json::array()}};
  // The counter is raised first and then used, so a stored 2 makes the first bubble 3. The
  // callback turns the text into the html that is stored.
  ss::post_narration<JsonTree>(self, "said", [](const std::string& t) { return Json("<p>" + t + "</p>"); });
  ss::post_narration<JsonTree>(self, "more", [](const std::string& t) { return Json(t); });
  EXPECT_EQ(self["_narration_seq"], 4);
  EXPECT_EQ(self["live_narration"], Json::array({{{"seq", 3}, {"html", "<p>said</p>"}}, {{"seq", 4}, {"html", "more"}}}));
}

class LockedQueue final : public ss::TreeInterjectionQueue<JsonTree> {
 public:
  using TreeInterjectionQueue::TreeInterjectionQueue;
  // Counting the calls shows that reading and emptying the queue share one locked step. With two,
  // an item added between them could be lost.
  void under_lock(const std::function<void()>& f) override {
    ++locks;
    f();
  }
  const Json& session() const { return self_; }
  int locks = 0;
};

// The queue is swapped under the lock; each item is logged once, with the
// names its selection refers to.
TEST(SessionFields, InterjectionsTakenUnderTheLockAndLogged) {
  LockedQueue queue(Json{{"pending_interjections", Json::array({{{"text", "stop"}, {"selection", {"f", "g"}}},
                                                                {{"text", "and"}, {"selection", nullptr}}})},
                         {"user_log", {"q"}}});
  // The items are joined into a single message, and each text also enters user_log without the
  // names it refers to.
  const std::optional<std::string> said = ss::drain_interjections(queue);
  ASSERT_TRUE(said.has_value());
  EXPECT_NE(said->find("- \"stop\"  [referencing on the map: f, g]"), std::string::npos);
  EXPECT_EQ(queue.locks, 1);
  EXPECT_EQ(queue.session()["pending_interjections"], Json::array());
  EXPECT_EQ(queue.session()["user_log"], (Json{"q", "stop", "and"}));
  // The queue is empty by now, so the result is no value rather than a header with nothing under
  // it, and the log does not grow.
  EXPECT_FALSE(ss::drain_interjections(queue).has_value());
  EXPECT_EQ(queue.session()["user_log"].size(), 3U);
}

// The steps both loops share, left to the binding: stubs here.
template <class Base>
class UnusedSteps : public Base {
 public:
  using Base::Base;
  void compact_history() override {}
  void fold_interjections() override {}
  void tally_usage() override {}
  void record_narration(std::string_view) override {}
  std::optional<ss::CallOrder> edit_order() override { return std::nullopt; }
  void run_call(std::size_t) override {}
  void take_refusal(std::size_t) override {}
  // This one is no empty stub: the round needs the result before it can be serialized. The this->
  // is required because round_ belongs to a base that depends on the template argument.
  void set_result(std::size_t i, const Json& result) override { this->round_.set_result(i, result); }
  void serialize_results() override {}
  bool follow_recheck() override { return false; }
  const Json& session() const { return this->self_; }
};

class FieldMessages final : public UnusedSteps<ss::TreeAnthropicHost<JsonTree>> {
 public:
  using UnusedSteps::UnusedSteps;
  void move_cache_breakpoint() override {}
  void request() override {}
  // Fills content_ and uses_ from the current response. take_tool_uses reads uses_, so this must
  // run first, and again after every new response.
  std::size_t tool_uses() override {
    content_ = response_["content"];
    uses_ = ss::blocks_of_type<JsonTree>(content_, "tool_use");
    return uses_.size();
  }
  void take_tool_uses() override {
    // Without the clear, calls of an earlier round would stay in front and shift the indexes that
    // results are set by.
    round_.clear();
    for (const Json& use : uses_) round_.add(use["name"], use["input"]);
  }
  // Takes the place of request, which does nothing here: the test supplies the reply itself.
  void respond(Json response) { response_ = std::move(response); }
  // Makes the replies that append_tool_round puts into the history, so it runs after every call
  // has its result.
  void reply_all() {
    round_.serialize([](const Json& name, const Json&) { return Json("ran " + name.get<std::string>()); },
                     [](std::size_t) { throw std::logic_error("missing"); });
  }
};

// The response goes into the history as it came, the results as one user
// message of tool_result blocks in the calls' order.
TEST(TreeLoops, MessagesRoundInTheHistory) {
  FieldMessages host(Json::object(), Json{{"messages", Json::array()}});
  const Json content = Json::array({{{"type", "text"}, {"text", "looking"}},
                                    {{"type", "tool_use"}, {"id", "u1"}, {"name", "search"}, {"input", Json::object()}}});
  host.respond({{"content", content}, {"stop_reason", "tool_use"}});
  ASSERT_EQ(host.tool_uses(), 1U);
  EXPECT_EQ(host.reply_texts(), std::vector<std::string>{"looking"});
  EXPECT_FALSE(host.reply_hit_limit());
  host.take_tool_uses();
  // The null result is enough to count the call as answered, since the serializer here uses the
  // name alone.
  host.set_result(0, nullptr);
  host.reply_all();
  host.append_tool_round();
  host.append_user_text("next");
  const Json& messages = host.session()["messages"];
  ASSERT_EQ(messages.size(), 3U);
  EXPECT_EQ(messages[0], (Json{{"role", "assistant"}, {"content", content}}));
  const Json result = {{"type", "tool_result"}, {"tool_use_id", "u1"}, {"content", "ran search"}};
  EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", Json::array({result})}}));
  EXPECT_EQ(messages[2], (Json{{"role", "user"}, {"content", "next"}}));
  // A reply cut off at the token limit is told by its stop_reason. tool_uses is called again to
  // move content_ on to this response before it is appended.
  host.respond({{"content", Json::array()}, {"stop_reason", "max_tokens"}});
  host.tool_uses();
  EXPECT_TRUE(host.reply_hit_limit());
  host.append_reply();
  EXPECT_EQ(host.session()["messages"].back(), (Json{{"role", "assistant"}, {"content", Json::array()}}));
}

class FieldStream final : public UnusedSteps<ss::TreeOpenAIHost<JsonTree>> {
 public:
  using UnusedSteps::UnusedSteps;
  ss::RequestSettings request_settings() override { return {}; }
  // Every request begins a new round here, which drops the call records of the one before.
  void open_stream(const Json&) override { start_round(); }
  std::optional<ss::StreamChunk> next_chunk() override { return std::nullopt; }
  std::vector<ss::ToolFragment> chunk_fragments() override { return {}; }
  // The call must have a name by now, as it is dereferenced unchecked. The round and the record
  // list grow together, so index i means the same call in both; that is how a reply finds its
  // tool_call_id.
  void add_call(const ss::StreamedToolCall& call, const Json& input) override {
    round_.add(*call.name, input);
    note_call(call);
  }
  std::string transcript_tool_line(std::size_t) override { return ""; }
  void add_plan_nudge() override {}
  void reply_all() {
    round_.serialize([](const Json& name, const Json&) { return Json(name.get<std::string>() + " done"); },
                     [](std::size_t) { throw std::logic_error("missing"); });
  }
  const Json& records() const { return records_; }
};

// The live fields and one reply per call after the assistant message; a
// new request starts with no calls.
TEST(TreeLoops, ChatCompletionsRoundAndLiveFields) {
  // Reasoning, estimate and transcript are written straight into the session's fields. _deepseek
  // decides whether reasoning is echoed back, and it is off here.
  FieldStream host(Json{{"LIVE_TRANSCRIPT", true}},
                   Json{{"messages", Json::array()}, {"transcript", "t"}, {"_deepseek", false}});
  host.show_reasoning("hmm");
  host.show_estimate(12);
  EXPECT_TRUE(host.live_transcript());
  EXPECT_FALSE(host.echo_reasoning());
  host.set_transcript(host.transcript() + "+");
  EXPECT_EQ(host.session()["latest_reasoning"], "hmm");
  EXPECT_EQ(host.session()["turn_live_estimate"], 12);
  EXPECT_EQ(host.session()["transcript"], "t+");
  host.open_stream(Json::object());
  for (const char* id : {"c1", "c2"}) {
    ss::StreamedToolCall call;
    call.id = id;
    call.name = std::string("n") + id;
    host.add_call(call, Json::object());
  }
  for (std::size_t i = 0; i < 2; ++i) host.set_result(i, nullptr);
  host.reply_all();
  // The assistant record is passed in and goes first; the two tool replies follow it, which makes
  // three messages.
  host.append_tool_round(Json{{"role", "assistant"}, {"content", ""}});
  const Json& messages = host.session()["messages"];
  ASSERT_EQ(messages.size(), 3U);
  EXPECT_EQ(messages[1], (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "nc1 done"}}));
  EXPECT_EQ(messages[2], (Json{{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "nc2 done"}}));
  EXPECT_EQ(host.records().size(), 2U);
  host.open_stream(Json::object());
  EXPECT_TRUE(host.records().empty());
  // No calls were added since the last open_stream, so the assistant message goes in alone: three
  // messages become four.
  host.append_tool_round(Json{{"role", "assistant"}, {"content", "only"}});
  EXPECT_EQ(host.session()["messages"].size(), 4U);
}

// The capabilities in their section order; the user block from the earlier
// of the two marks.
TEST(SessionFields, CapabilitiesAndTheUserBlockFromTheFields) {
  // Both marks are zero-based places in user_log. The earlier one is 1, so the block starts at
  // "b", which the text numbers 2, and "a" is left out.
  const Json self = {{"edit_config", {{"root", "/p"}}}, {"exec_config", nullptr},    {"on_fly_shell", true},
                     {"_escalate_alias", nullptr},      {"user_log", {"a", "b", "c"}}, {"_run_start", 2},
                     {"_log_mark", 1}};
  // A null configuration or alias turns its capability off. Memory is no field of the session: it
  // comes from the last argument.
  const ss::Capabilities caps = ss::capabilities_of<JsonTree>(Json{{"PACE_ENABLED", false}}, self, true);
  EXPECT_TRUE(caps.edit && !caps.exec && caps.on_fly && !caps.pace && !caps.escalate && caps.memory);
  const std::string block = ss::session_user_block<JsonTree>(self);
  EXPECT_EQ(block, ss::user_messages_block({"a", "b", "c"}, 2, 1));
  EXPECT_NE(block.find("2. b"), std::string::npos);
  EXPECT_EQ(block.find("1. a"), std::string::npos);
}

// The Messages provider takes the module's token cap; the chat-completions
// one its tools in that shape and the system prompt as the history's first
// record.
TEST(SessionFields, ProviderFieldsClientAndHistory) {
  const Json m = {{"CLAUDE_MAX_TOKENS", 64000}};
  // The client's maker sees the choice alone, so its answer shows which provider was asked for.
  const auto client = [](const ss::ProviderChoice& c) { return Json(c.openai ? "openai client" : "messages client"); };
  const auto shaped = [](const Json& tools) { return Json{{"shaped", tools}}; };
  ss::ProviderChoice choice;
  choice.model_id = "claude-x";
  choice.escalate_target = "claude-big";
  Json self = {{"tools", {"t"}}, {"messages", Json::array()}, {"system_prompt", "S"}};
  // For this provider the system prompt stays out of the history, which remains empty, and no
  // second form of the tools is stored.
  ss::set_provider<JsonTree>(m, self, choice, client, shaped);
  EXPECT_EQ(self["provider"], "anthropic");
  EXPECT_EQ(self["client"], "messages client");
  EXPECT_EQ(self["max_output_tokens"], 64000);
  EXPECT_EQ(self["_base_model_id"], "claude-x");
  EXPECT_EQ(self["_escalate_target"], "claude-big");
  EXPECT_TRUE(self["messages"].empty());
  EXPECT_FALSE(self.contains("tools_openai"));
  choice.openai = true;
  choice.model_id = "gpt-x";
  // Without a target the field is not written at all, rather than written as null.
  choice.escalate_target.reset();
  Json open = {{"tools", {"t"}}, {"messages", Json::array()}, {"system_prompt", "S"}};
  ss::set_provider<JsonTree>(m, open, choice, client, shaped);
  EXPECT_EQ(open["client"], "openai client");
  // The module's cap belongs to the other provider; here the field is null although
  // CLAUDE_MAX_TOKENS is set.
  EXPECT_TRUE(open["max_output_tokens"].is_null());
  EXPECT_EQ(open["tools_openai"], (Json{{"shaped", {"t"}}}));
  EXPECT_EQ(open["messages"], Json::array({{{"role", "system"}, {"content", "S"}}}));
  EXPECT_FALSE(open.contains("_escalate_target"));
}

// Two blocks when the static part is a proper prefix, the marker on the
// first; a cap of 0 is no cap; a model that is no text is refused.
TEST(Requests, SystemBlocksAndChatSettingsFromTheFields) {
  // The tail keeps the space at its start, so the two blocks joined give the prompt back
  // unchanged.
  const Json split = ss::anthropic_system<JsonTree>(Json{{"system_static", "Base"}, {"system_prompt", "Base tail"}});
  ASSERT_EQ(split.size(), 2U);
  EXPECT_EQ(split[0], marked("Base"));
  EXPECT_EQ(split[1], block(" tail"));
  // With no system_static the prompt cannot be split, and the marker covers all of it.
  EXPECT_EQ(ss::anthropic_system<JsonTree>(Json{{"system_prompt", "Whole"}}), Json::array({marked("Whole")}));
  Json self = {{"max_output_tokens", 0}, {"_openai_native", true}, {"model_id", "m"}, {"_deepseek_effort", "high"}};
  ss::RequestSettings settings = ss::request_settings<JsonTree>(self);
  EXPECT_FALSE(settings.max_output_tokens.has_value());
  EXPECT_TRUE(settings.openai_native);
  EXPECT_EQ(settings.model_id, "m");
  EXPECT_EQ(settings.deepseek_effort, "high");
  self["max_output_tokens"] = 900;
  EXPECT_EQ(ss::request_settings<JsonTree>(self).max_output_tokens, 900);
  // A wrong kind of model_id throws when the settings are read, before a request is made with it.
  self["model_id"] = 3;
  EXPECT_THROW(ss::request_settings<JsonTree>(self), core::TypeError);
}

}  // namespace
