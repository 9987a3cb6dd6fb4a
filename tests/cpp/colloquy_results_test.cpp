#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/dispatch/results.h"
#include "colloquy/dispatch/session_state.h"
#include "core/errors.h"
#include "core/text.h"

namespace d = colloquy::dispatch;

namespace {

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CapResult, CutsOnCodePointsAndKeepsWholeCharacters) {
  const std::string four_byte = "\xF0\x9F\x98\x80";
  const std::string whole = repeat(four_byte, d::TOOL_RESULT_MAX_CHARS);
  EXPECT_EQ(d::cap_result(whole, "list_files"), whole);
  const std::string cut = d::cap_result(whole + "x", "list_files");
  ASSERT_TRUE(core::text::starts_with(cut, whole + "\n...[result truncated at 48000 chars"));
  EXPECT_TRUE(core::text::is_valid_utf8(cut));
  EXPECT_EQ(d::cap_result(whole + "x", "read_source"), whole + "x");
}

TEST(CapResult, ReadSourceHasItsOwnCap) {
  const std::string whole(d::SOURCE_RESULT_MAX_CHARS, 'a');
  EXPECT_EQ(d::cap_result(whole, "read_source"), whole);
  EXPECT_EQ(d::cap_result(whole + "b", "read_source"),
            whole + "\n...[source truncated at 400000 chars -- read a line range with start_line/end_line.]");
  EXPECT_FALSE(d::over_cap(d::SOURCE_RESULT_MAX_CHARS, "read_source", 0));
  EXPECT_TRUE(d::over_cap(d::TOOL_RESULT_MAX_CHARS + 1, "skim_source"));
}

TEST(CapResult, TheCapComesFromTheCallerAndANegativeOneCountsFromTheEnd) {
  EXPECT_EQ(d::cap_result("abcdef", "list_files", 4), "abcd\n...[result truncated at 4 chars -- too large for context. "
            "Narrow the query: on a big repo prefer search_symbols or get_definition on a specific area over broad "
            "listings.]");
  EXPECT_EQ(d::cap_result("abcdef", "x", 6), "abcdef");
  EXPECT_TRUE(core::text::starts_with(d::cap_result("abcdef", "x", -2), "abcd\n...[result truncated at -2 chars"));
  EXPECT_TRUE(core::text::starts_with(d::cap_result("", "x", INT64_MIN), "\n...[result truncated at -9223372036854775808"));
}

TEST(MostThatFit, TheLargestCountThatFitsOrNone) {
  for (std::size_t limit : {0, 1, 7, 99, 100}) {
    std::size_t asked = 0;
    const auto fits = [&](std::size_t k) { return ++asked, k <= limit; };
    EXPECT_EQ(d::most_that_fit(100, fits), std::optional<std::size_t>(std::min<std::size_t>(limit, 100)));
    EXPECT_LE(asked, 9u);  // a binary search, not a walk
  }
  EXPECT_EQ(d::most_that_fit(5, [](std::size_t) { return false; }), std::nullopt);
  EXPECT_EQ(d::most_that_fit(0, [](std::size_t) { return true; }), std::optional<std::size_t>(0));
}

TEST(PlainNumberName, OnlyTheQuotedLiteralOfTheNumberChanges) {
  EXPECT_EQ(d::plain_number_name("no symbol matching '5'", "5"), "no symbol matching 5");
  EXPECT_EQ(d::plain_number_name("in \"12\", and no symbol matches '12' either", "12"),
            "in \"12\", and no symbol matches 12 either");
  EXPECT_EQ(d::plain_number_name("no symbol matching '51'", "5"), "no symbol matching '51'");
  EXPECT_EQ(d::plain_number_name("", "5"), "");
}

TEST(SourceLayout, HeaderSeparatorAndTextVerbatim) {
  EXPECT_EQ(d::source_layout("{}", "skim", "a\n\"b\""), "{}\n--- skim ---\na\n\"b\"");
}

TEST(LineShifts, ExtremesRaiseInsteadOfOverflowing) {
  EXPECT_THROW(d::line_shifts(INT64_MAX, 1, 0, "replace"), core::OverflowError);
  EXPECT_THROW(d::line_shifts(1, 0, INT64_MIN, "insert_after"), core::OverflowError);
  EXPECT_THROW(d::line_shifts(INT64_MIN, 0, 1, "insert_before"), core::OverflowError);
  EXPECT_EQ(d::shift_text(INT64_MIN, -1), "-9223372036854775808 (every line)");
  EXPECT_EQ(d::shift_text(INT64_MAX, INT64_MAX), "+9223372036854775807 (every line below 9223372036854775807)");
}

TEST(ClipCardText, LimitsAsASliceTakesThem) {
  const std::string json = "{\"k\": \"\xC3\xA9\xC3\xA9\"}";  // 11 code points
  EXPECT_FALSE(d::clip_card_text(json, 11, "!").has_value());
  EXPECT_EQ(d::clip_card_text(json, 8, "!"), "{\"k\": \"\xC3\xA9!");
  EXPECT_EQ(d::clip_card_text(json, -3, "!"), "{\"k\": \"\xC3\xA9!");
  EXPECT_EQ(d::clip_card_text(json, -11, "!"), "!");
  EXPECT_EQ(d::clip_card_text(json, INT64_MIN, "!"), "!");
  EXPECT_EQ(d::clip_card_text("", -1, "!"), "!");
}

TEST(IndexQuery, ForwardingBranchesNameTheirQueryAndReadTheirArguments) {
  const d::IndexQuery* grep = d::index_query(d::route_of("orvane_grep")->branch);
  ASSERT_NE(grep, nullptr);
  EXPECT_EQ(grep->name, "grep");
  ASSERT_EQ(grep->args.size(), 4u);
  EXPECT_TRUE(grep->args[0].required);
  EXPECT_EQ(grep->args[2].fallback, 0);
  // An offset of 0, None or "" reads as 0; a missing name falls back to the path.
  const d::QueryArg& offset = d::index_query(d::Branch::skim_source)->args.at(1);
  EXPECT_TRUE(offset.falsy_fallback);
  EXPECT_EQ(d::index_query(d::route_of("list_codeindex_unlisted")->branch)->args.at(0).or_key, "path");
  // Branches with shims of their own forward nothing.
  for (const char* name : {"read_source", "backflow", "edit_lines", "shell", "remember", "upgrade_to_pro"})
    EXPECT_EQ(d::index_query(d::route_of(name)->branch), nullptr) << name;
}

TEST(SessionState, PlanStatusesAndNotes) {
  EXPECT_EQ(d::plan_status(std::string("done")), "done");
  EXPECT_EQ(d::plan_status(std::string("in_progress")), "in_progress");
  for (const std::optional<std::string>& given : {std::optional<std::string>("Done"), std::optional<std::string>(""),
                                                  std::optional<std::string>()})
    EXPECT_EQ(d::plan_status(given), "pending");
  EXPECT_EQ(d::plan_note(1, 3), "1/3 done -- checklist updated and shown to the user live");
  EXPECT_EQ(d::unknown_topic_error("it's"), "no such reference topic \"it's\"");
}

}  // namespace
