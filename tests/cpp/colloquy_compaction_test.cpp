#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/session/compaction.h"
#include "colloquy/session/summary.h"

namespace cs = colloquy::session;

namespace {

cs::MessageFacts user(std::int64_t length, bool note = false) { return {length, false, false, note}; }
cs::MessageFacts reply(std::int64_t length) { return {length, true, false, false}; }

constexpr std::int64_t kHigh = 4 * cs::COMPACT_HIGH_TOKENS;

TEST(CompactionPlan, NothingUnderTheMarkOrWithoutARound) {
  EXPECT_EQ(cs::plan_compaction({user(kHigh + 3)}).action, cs::CompactionPlan::Action::none);
  EXPECT_EQ(cs::plan_compaction({user(kHigh + 4)}).action, cs::CompactionPlan::Action::none);
  EXPECT_EQ(cs::plan_compaction({user(kHigh - 10), reply(10), user(3)}).action, cs::CompactionPlan::Action::none);
}

TEST(CompactionPlan, CutsBeforeTheKeptRounds) {
  // system, question, four rounds: three small ones are kept.
  std::vector<cs::MessageFacts> h{{10, false, true, false}, user(kHigh), reply(10), user(10), reply(10),
                                  user(10),                 reply(10),   user(10)};
  const cs::CompactionPlan plan = cs::plan_compaction(h);
  EXPECT_EQ(plan.action, cs::CompactionPlan::Action::summarize);
  EXPECT_EQ(plan.head, 1u);
  EXPECT_EQ(plan.cut, 2u);
  // A big round shrinks the tail to the latest round.
  h[5].length = 4 * cs::COMPACT_TAIL_MAX_TOKENS;
  EXPECT_EQ(cs::plan_compaction(h).cut, 6u);
}

TEST(CompactionPlan, AnEarlierNoteAloneStubs) {
  const cs::CompactionPlan plan = cs::plan_compaction({user(kHigh, true), reply(10), user(10), reply(10), user(10)});
  EXPECT_EQ(plan.action, cs::CompactionPlan::Action::stub_only);
  EXPECT_EQ(plan.cutoff, 3u);
}

TEST(Stubbing, AllResultsOfAMessageInOneStep) {
  const std::int64_t target = 4 * cs::COMPACT_LOW_TOKENS;
  std::vector<std::vector<cs::ResultSlot>> results{{}, {{"a", false}, {"b", true}, {"z", false}}, {{"c", false}}};
  std::vector<cs::StubCall> calls{{"a", "read_source", "app.py"}, {"a", "outline", ""}};
  std::vector<std::pair<std::size_t, std::vector<std::pair<std::size_t, std::string>>>> seen;
  cs::stub_old_results({10, target, 10}, results, calls, 3, [&](std::size_t i, const auto& texts) {
    seen.emplace_back(i, texts);
    return std::int64_t{100};
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 1u);
  ASSERT_EQ(seen[0].second.size(), 2u);
  EXPECT_EQ(seen[0].second[0], std::make_pair(std::size_t{0}, cs::stub_text("outline", "")));
  EXPECT_EQ(seen[0].second[1].first, 2u);
  EXPECT_EQ(seen[0].second[1].second,
            "[context-evicted] tool result dropped to save context -- re-call if you still need it");
  seen.clear();
  cs::stub_old_results({target + 1}, {{{"a", false}}}, calls, 0, [&](std::size_t, const auto&) {
    ADD_FAILURE();
    return std::int64_t{0};
  });
}

TEST(UserBlock, StopsAtTheFirstMessageThatDoesNotFit) {
  const std::vector<std::string> log{std::string(10, 'a'), std::string(9000, 'b'), std::string(9000, 'c'),
                                     std::string(5000, 'd')};
  const std::string block = cs::user_messages_block(log, 0, 0);
  EXPECT_EQ(block.rfind("\n\nUSER MESSAGES, verbatim (2 earliest omitted for length) -- ", 0), 0u);
  EXPECT_NE(block.find("\n3. " + std::string(8000, 'c') + " ...[1000 more chars]\n4. " + std::string(5000, 'd')),
            std::string::npos);
  EXPECT_EQ(block.find("1. "), std::string::npos);
}

}  // namespace
