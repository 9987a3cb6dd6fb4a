/*
 * Checks how a long message history is shrunk, first as pure planning over message lengths and
 * flags, then as a whole run against a fake host. The plan tests fix when nothing happens, when an
 * old stretch is summarized and when old tool results are merely stubbed. FakeCompaction answers
 * the questions compact_history asks and logs its requests in one list, so the later tests compare
 * the order of steps as well as their content. The sizes are built from the token limits at four
 * length units per token, so they follow the constants when those change.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/session/compaction.h"
#include "colloquy/session/summary.h"

namespace cs = colloquy::session;

namespace {

// The initializers are positional: length, then the flags for a reply, a system message and an
// earlier compaction note. Swapping two flags would still compile.
cs::MessageFacts user(std::int64_t length, bool note = false) { return {length, false, false, note}; }
cs::MessageFacts reply(std::int64_t length) { return {length, true, false, false}; }

constexpr std::int64_t kHigh = 4 * cs::COMPACT_HIGH_TOKENS;

TEST(CompactionPlan, NothingUnderTheMarkOrWithoutARound) {
  // Three units over the mark do not make another whole token, so this is still not above it. With
  // kHigh + 4 the mark is passed, but a lone question has no reply after it and so no round to
  // keep.
  EXPECT_EQ(cs::plan_compaction({user(kHigh + 3)}).action, cs::CompactionPlan::Action::none);
  EXPECT_EQ(cs::plan_compaction({user(kHigh + 4)}).action, cs::CompactionPlan::Action::none);
  // The lengths count together: kHigh - 10 + 10 + 3 is again kHigh + 3.
  EXPECT_EQ(cs::plan_compaction({user(kHigh - 10), reply(10), user(3)}).action, cs::CompactionPlan::Action::none);
}

TEST(CompactionPlan, CutsBeforeTheKeptRounds) {
  // system, question, four rounds: three small ones are kept.
  std::vector<cs::MessageFacts> h{{10, false, true, false}, user(kHigh), reply(10), user(10), reply(10),
                                  user(10),                 reply(10),   user(10)};
  const cs::CompactionPlan plan = cs::plan_compaction(h);
  EXPECT_EQ(plan.action, cs::CompactionPlan::Action::summarize);
  // The old part is the half-open range from head to cut, here message 1 alone. Head skips the
  // system message, and messages 2 to 7, three pairs of a reply and what follows it, stay.
  EXPECT_EQ(plan.head, 1u);
  EXPECT_EQ(plan.cut, 2u);
  // A big round shrinks the tail to the latest round.
  h[5].length = 4 * cs::COMPACT_TAIL_MAX_TOKENS;
  // Message 5 now fills the tail limit by itself, so any tail holding it is too large. The kept
  // part starts at 6, the last reply, and not between a reply and its answer.
  EXPECT_EQ(cs::plan_compaction(h).cut, 6u);
}

TEST(CompactionPlan, AnEarlierNoteAloneStubs) {
  // The two rounds at 1-2 and 3-4 are kept, which leaves just the note at 0 as the old part.
  // Summarizing a summary gains nothing, so the plan falls back to stubbing before message 3, the
  // latest reply.
  const cs::CompactionPlan plan = cs::plan_compaction({user(kHigh, true), reply(10), user(10), reply(10), user(10)});
  EXPECT_EQ(plan.action, cs::CompactionPlan::Action::stub_only);
  EXPECT_EQ(plan.cutoff, 3u);
}

TEST(Stubbing, AllResultsOfAMessageInOneStep) {
  const std::int64_t target = 4 * cs::COMPACT_LOW_TOKENS;
  // The flag marks a slot as already stubbed. The total is target + 20, so something has to go,
  // and message 1 is the first with results.
  std::vector<std::vector<cs::ResultSlot>> results{{}, {{"a", false}, {"b", true}, {"z", false}}, {{"c", false}}};
  // The id a is listed twice and the later call, outline, supplies the stub text. The id z has no
  // call at all and gets the general text checked below.
  std::vector<cs::StubCall> calls{{"a", "read_source", "app.py"}, {"a", "outline", ""}};
  std::vector<std::pair<std::size_t, std::vector<std::pair<std::size_t, std::string>>>> seen;
  cs::stub_old_results({10, target, 10}, results, calls, 3, [&](std::size_t i, const auto& texts) {
    seen.emplace_back(i, texts);
    return std::int64_t{100};
  });
  // After the callback's 100 the total is no longer above the target, so c in message 2 is left as
  // it was.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 1u);
  ASSERT_EQ(seen[0].second.size(), 2u);
  EXPECT_EQ(seen[0].second[0], std::make_pair(std::size_t{0}, cs::stub_text("outline", "")));
  // Slot numbers refer to the message's full result list: b is skipped as already stubbed, but z
  // keeps its position 2.
  EXPECT_EQ(seen[0].second[1].first, 2u);
  EXPECT_EQ(seen[0].second[1].second,
            "[context-evicted] tool result dropped to save context -- re-call if you still need it");
  seen.clear();
  // The cutoff is exclusive, so 0 leaves no message that may be stubbed and the callback must not
  // run.
  cs::stub_old_results({target + 1}, {{{"a", false}}}, calls, 0, [&](std::size_t, const auto&) {
    ADD_FAILURE();
    return std::int64_t{0};
  });
}

TEST(UserBlock, StopsAtTheFirstMessageThatDoesNotFit) {
  const std::vector<std::string> log{std::string(10, 'a'), std::string(9000, 'b'), std::string(9000, 'c'),
                                     std::string(5000, 'd')};
  // Messages are taken from the newest back. The 5000 of d fit, c is clipped to 8000 with a count
  // of the rest, and b no longer fits. The walk stops there, so the ten characters of a are left
  // out too, although they would fit.
  const std::string block = cs::user_messages_block(log, 0, 0);
  EXPECT_EQ(block.rfind("\n\nUSER MESSAGES, verbatim (2 earliest omitted for length) -- ", 0), 0u);
  // The numbers are positions in the full log, so the kept messages are 3 and 4 and not 1 and 2.
  EXPECT_NE(block.find("\n3. " + std::string(8000, 'c') + " ...[1000 more chars]\n4. " + std::string(5000, 'd')),
            std::string::npos);
  EXPECT_EQ(block.find("1. "), std::string::npos);
}

// A history as facts, and a log of what the compaction asked of its host.
class FakeCompaction final : public cs::CompactionHost {
 public:
  std::vector<std::vector<cs::MessageFacts>> histories;  // facts() answers, in turn
  Summary summary;
  bool folded = false;
  std::vector<std::string> log;

  std::vector<cs::MessageFacts> facts() override {
    // The last history repeats once the list is used up. At least one must be set, or at() throws.
    std::vector<cs::MessageFacts> now = histories.at(std::min(asked_++, histories.size() - 1));
    return now;
  }
  void stub_old_results(std::size_t cutoff) override { log.push_back("stub " + std::to_string(cutoff)); }
  bool live_transcript() override { return true; }
  void add_to_transcript(std::string_view note) override { log.push_back("transcript " + std::string(note)); }
  // The leading space separates the block from the word before it in the log and lets the tests
  // follow the same text into the final note.
  std::string user_messages_block() override { return " USERS"; }
  void set_aside(std::size_t head, std::size_t cut) override {
    log.push_back("old " + std::to_string(head) + "-" + std::to_string(cut));
  }
  Summary summarize(std::string_view users) override {
    log.push_back("summarize" + std::string(users));
    return summary;
  }
  // Answering with no archive location makes the expected notes take nullopt as their second
  // argument.
  std::optional<std::string> archive(std::string_view text) override {
    log.push_back("archive " + std::string(text));
    return std::nullopt;
  }
  void report(std::string_view line) override { log.push_back("report " + std::string(line)); }
  bool keeps_folded() override { return folded; }
  void fold_old() override { log.push_back("fold"); }
  void replace_old(std::string_view note) override { log.push_back("note " + std::string(note)); }

 private:
  std::size_t asked_ = 0;
};

// Same shape as in the planning test above: head 1, cut 2, so one message is old.
const std::vector<cs::MessageFacts> kLarge{
    {10, false, true, false}, user(kHigh), reply(10), user(10), reply(10), user(10), reply(10), user(10)};

TEST(CompactHistory, SummarizesTheOldPartThenStubsWhileStillLarge) {
  FakeCompaction host;
  host.summary = {"S", ""};
  host.folded = true;
  std::vector<cs::MessageFacts> after{{10, false, true, false}, user(kHigh), reply(10), user(10)};
  host.histories = {kLarge, after};
  cs::compact_history(host);
  // The old part is set aside before the summary is asked for, and archived and folded before the
  // note replaces it. The facts are then read again: the second history is still above the mark,
  // and this time results before its latest reply, message 2, are stubbed with no second summary.
  const std::vector<std::string> want{"transcript " + std::string(cs::kCompactingNote), "old 1-2", "summarize USERS",
                                      "archive S", "fold", "note " + cs::summary_note("S", std::nullopt, " USERS"),
                                      "stub 2"};
  EXPECT_EQ(host.log, want);
}

TEST(CompactHistory, AFailedOrEmptySummaryDropsTheOldPart) {
  // An error text is passed on as it is; an empty summary without one is given the reason "empty
  // summary".
  for (const auto& [summary, error] : std::vector<std::pair<cs::CompactionHost::Summary, std::string>>{
           {{"", "ValueError: boom"}, "ValueError: boom"}, {{"", ""}, "empty summary"}}) {
    FakeCompaction host;
    host.summary = summary;
    host.histories = {kLarge, {user(10)}};
    cs::compact_history(host);
    // The archive step still runs, with empty text. The 1 in drop_line is the number of dropped
    // messages, cut 2 minus head 1. No stub follows, because the second history is small.
    const std::vector<std::string> want{"transcript " + std::string(cs::kCompactingNote), "old 1-2",
                                        "summarize USERS", "archive ",
                                        "report " + cs::drop_line(error, 1),
                                        "transcript " + std::string(cs::kDroppedNote),
                                        "note " + cs::drop_note(error, std::nullopt, " USERS")};
    EXPECT_EQ(host.log, want);
  }
}

TEST(CompactHistory, SmallHistoriesAreLeftAndNotesOnlyStub) {
  FakeCompaction host;
  host.histories = {{user(10), reply(10)}};
  cs::compact_history(host);
  EXPECT_TRUE(host.log.empty());
  // The host has been asked once already, but the new list has one entry, so the clamp in facts()
  // still picks it.
  host.histories = {{user(kHigh, true), reply(10), user(10), reply(10), user(10)}};
  cs::compact_history(host);
  EXPECT_EQ(host.log, std::vector<std::string>{"stub 3"});
}

}  // namespace
