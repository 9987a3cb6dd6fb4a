// The session's loop texts and sums: usage deltas, the interjection message,
// the transcript line and the system prompt's split.
#include <gtest/gtest.h>

#include "colloquy/session/interjections.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/narration_log.h"
#include "colloquy/session/usage.h"

namespace ss = colloquy::session;

// The five places of UsageDelta are input, output, cache read, cache write and reasoning. A zero
// input_tokens counts as not given, so the 12 of prompt_tokens becomes the input.
TEST(Usage, FirstNonZeroSourceOfEachCounter) {
  ss::UsageRecord r;
  r.input_tokens = 0;
  r.prompt_tokens = 12;
  r.completion_tokens = 5;
  r.prompt_cached_tokens = 3;
  r.has_completion_details = true;
  r.thinking_tokens = 2;
  EXPECT_EQ(ss::usage_delta(r), (ss::UsageDelta{12, 5, 3, 0, 2}));
  // A non-zero cache_read_input_tokens wins over prompt_cached_tokens, 9 and not 3. With
  // has_completion_details off, the thinking_tokens still set to 2 count as 0.
  r.cache_read_input_tokens = 9;
  r.has_completion_details = false;
  EXPECT_EQ(ss::usage_delta(r), (ss::UsageDelta{12, 5, 9, 0, 0}));
}

TEST(Interjections, HeaderLinesAndReferences) {
  // Quotes inside a text are not escaped, and an empty reference list adds no bracket.
  const std::string msg = ss::interjection_message({{"one", {"A", "b.c"}}, {"two \"q\"", {}}});
  EXPECT_EQ(msg, std::string(ss::INTERJECTION_HEADER) +
                     "\n- \"one\"  [referencing on the map: A, b.c]\n- \"two \"q\"\"");
}

TEST(Transcript, LineOfOneCall) {
  EXPECT_EQ(ss::transcript_tool_line("skim_source", R"({"name_or_id": "Client.request"})"),
            ">> skim_source Client.request");
  // An empty query is passed over for the path.
  EXPECT_EQ(ss::transcript_tool_line("x", R"({"query": "", "path": "src/app.py"})"), ">> x src/app.py");
  EXPECT_EQ(ss::transcript_tool_line("x", R"({"names": ["A", "B"]})"), ">> x ['A', 'B']");
  // Arguments that parse to a list give no hint.
  EXPECT_EQ(ss::transcript_tool_line("", "[1]"), ">> ?");
  EXPECT_EQ(ss::transcript_tool_line("x", "{oops"), ">> x");
  EXPECT_EQ(ss::transcript_tool_line("x", std::nullopt), ">> x");
  // update_plan gets no transcript line, whatever its arguments.
  EXPECT_EQ(ss::transcript_tool_line("update_plan", R"({"path": "a"})"), "");
}

TEST(SystemBlocks, SplitOnlyAtAProperPrefix) {
  const ss::SystemBlocks two = ss::system_blocks("static", "static tail");
  EXPECT_EQ(two.marked, "static");
  EXPECT_EQ(two.tail, " tail");
  // In these cases the whole prompt is the marked block.
  for (auto [stat, prompt] : {std::pair{"", "whole"}, {"whole", "whole"}, {"other", "whole prompt"}}) {
    const ss::SystemBlocks one = ss::system_blocks(stat, prompt);
    EXPECT_EQ(one.marked, prompt);
    EXPECT_FALSE(one.tail);
  }
}
