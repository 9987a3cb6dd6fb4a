/*
 * Checks how tool results are shaped before they are sent: cut to a length, relabelled or laid out
 * as text. Most tests pin exact strings at the edges, such as a length equal to the cap, a
 * negative or extreme limit, and empty input. The list cut, plain numbers and selection are
 * templates over a tree type, run here on core JSON values, and cut_of and numbers supply their
 * input. The tests share no state, so they can run in any order.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/dispatch/list_cut.h"
#include "colloquy/dispatch/results.h"
#include "colloquy/dispatch/session_state.h"
#include "colloquy/settings/json_tree.h"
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
  // One code point in four bytes, so a text at the cap is four times as long in bytes; a cap
  // counted in bytes would cut it.
  const std::string four_byte = "\xF0\x9F\x98\x80";
  const std::string whole = repeat(four_byte, d::TOOL_RESULT_MAX_CHARS);
  EXPECT_EQ(d::cap_result(whole, "list_files"), whole);
  const std::string cut = d::cap_result(whole + "x", "list_files");
  ASSERT_TRUE(core::text::starts_with(cut, whole + "\n...[result truncated at 48000 chars"));
  EXPECT_TRUE(core::text::is_valid_utf8(cut));
  // The same text passes whole under the name read_source, because the cap depends on the tool.
  EXPECT_EQ(d::cap_result(whole + "x", "read_source"), whole + "x");
}

TEST(CapResult, ReadSourceHasItsOwnCap) {
  const std::string whole(d::SOURCE_RESULT_MAX_CHARS, 'a');
  // A text exactly as long as the cap is left alone; one character more brings the cut and a note
  // that names another way to read the rest.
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
  // A negative cap works like a slice end: 6 - 2 leaves four characters, and the note shows the
  // cap as it was given.
  EXPECT_TRUE(core::text::starts_with(d::cap_result("abcdef", "x", -2), "abcd\n...[result truncated at -2 chars"));
  // The most negative cap must not overflow when the length is added; it keeps nothing, and the
  // note is still written.
  EXPECT_TRUE(core::text::starts_with(d::cap_result("", "x", INT64_MIN), "\n...[result truncated at -9223372036854775808"));
}

TEST(MostThatFit, TheLargestCountThatFitsOrNone) {
  for (std::size_t limit : {0, 1, 7, 99, 100}) {
    std::size_t asked = 0;
    // Counts each question, so the bound below can tell a binary search from a walk.
    const auto fits = [&](std::size_t k) { return ++asked, k <= limit; };
    EXPECT_EQ(d::most_that_fit(100, fits), std::optional<std::size_t>(std::min<std::size_t>(limit, 100)));
    // There are 101 possible answers, 0 to 100, and seven halvings cover 128, so nine leaves a
    // little room.
    EXPECT_LE(asked, 9u);  // a binary search, not a walk
  }
  // Nothing fits, not even zero items, which differs from an answer of 0.
  EXPECT_EQ(d::most_that_fit(5, [](std::size_t) { return false; }), std::nullopt);
  EXPECT_EQ(d::most_that_fit(0, [](std::size_t) { return true; }), std::optional<std::size_t>(0));
}

TEST(PlainNumberName, OnlyTheQuotedLiteralOfTheNumberChanges) {
  EXPECT_EQ(d::plain_number_name("no symbol matching '5'", "5"), "no symbol matching 5");
  // The double-quoted 12 stays as it is; the single-quoted one loses its quotes.
  EXPECT_EQ(d::plain_number_name("in \"12\", and no symbol matches '12' either", "12"),
            "in \"12\", and no symbol matches 12 either");
  // The closing quote is part of the match, so 5 is not found at the front of '51'.
  EXPECT_EQ(d::plain_number_name("no symbol matching '51'", "5"), "no symbol matching '51'");
  EXPECT_EQ(d::plain_number_name("", "5"), "");
}

TEST(SourceLayout, HeaderSeparatorAndTextVerbatim) {
  // The quotes and the line break in the text come through unescaped, although the header before
  // it is JSON.
  EXPECT_EQ(d::source_layout("{}", "skim", "a\n\"b\""), "{}\n--- skim ---\na\n\"b\"");
}

TEST(LineShifts, ExtremesRaiseInsteadOfOverflowing) {
  EXPECT_THROW(d::line_shifts(INT64_MAX, 1, 0, "replace"), core::OverflowError);
  EXPECT_THROW(d::line_shifts(1, 0, INT64_MIN, "insert_after"), core::OverflowError);
  EXPECT_THROW(d::line_shifts(INT64_MIN, 0, 1, "insert_before"), core::OverflowError);
  EXPECT_EQ(d::shift_text(INT64_MIN, -1), "-9223372036854775808 (every line)");
  // The largest value gets its plus sign without overflowing, and a line number of 0 or more gives
  // the "below" wording where -1 gave "every line".
  EXPECT_EQ(d::shift_text(INT64_MAX, INT64_MAX), "+9223372036854775807 (every line below 9223372036854775807)");
}

TEST(ClipCardText, LimitsAsASliceTakesThem) {
  const std::string json = "{\"k\": \"\xC3\xA9\xC3\xA9\"}";  // 11 code points
  // A text that fits gives no value, so the caller can tell it apart from a clipped one.
  EXPECT_FALSE(d::clip_card_text(json, 11, "!").has_value());
  EXPECT_EQ(d::clip_card_text(json, 8, "!"), "{\"k\": \"\xC3\xA9!");
  // 11 - 3 is 8, so this has to equal the clip at 8; at -11 nothing but the mark is left.
  EXPECT_EQ(d::clip_card_text(json, -3, "!"), "{\"k\": \"\xC3\xA9!");
  EXPECT_EQ(d::clip_card_text(json, -11, "!"), "!");
  EXPECT_EQ(d::clip_card_text(json, INT64_MIN, "!"), "!");
  // A negative limit is below any length, so even the empty text counts as too long and gets the
  // mark.
  EXPECT_EQ(d::clip_card_text("", -1, "!"), "!");
}

TEST(IndexQuery, ForwardingBranchesNameTheirQueryAndReadTheirArguments) {
  const d::IndexQuery* grep = d::index_query(d::route_of("orvane_grep")->branch);
  ASSERT_NE(grep, nullptr);
  EXPECT_EQ(grep->name, "grep");
  // Has to stop the test when it fails, as the next lines index into the arguments.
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
  // The match is exact: another case, empty text and no status all become pending.
  for (const std::optional<std::string>& given : {std::optional<std::string>("Done"), std::optional<std::string>(""),
                                                  std::optional<std::string>()})
    EXPECT_EQ(d::plan_status(given), "pending");
  EXPECT_EQ(d::plan_note(1, 3), "1/3 done -- checklist updated and shown to the user live");
  // A topic that contains an apostrophe is put in double quotes.
  EXPECT_EQ(d::unknown_topic_error("it's"), "no such reference topic \"it's\"");
}

// The list cut over core values: maps are objects, lists are arrays.
using JsonTree = colloquy::settings::JsonTree;

// The weight, here the length of the list as dumped, decides which list is cut; encode gives the
// text whose length is held against the cap.
std::optional<std::string> cut_of(const core::Json& obj, std::int64_t cap) {
  const auto weight = [](const core::Json& list) { return list.dump().size(); };
  const auto encode = [](const core::Json& v) { return std::optional<std::string>(v.dump()); };
  return d::ListCut<JsonTree>::cut(obj, cap, weight, encode);
}

// Four digits each, so a list of n items dumps to 5n + 1 characters: 50 items take 251 and 400
// take 2001. That makes weights easy to foresee and equal counts weigh the same.
core::Json numbers(int n) {
  core::Json out = core::Json::array();
  for (int i = 0; i < n; ++i) out.push_back(1000 + i);
  return out;
}

TEST(ListCut, TheLongestListKeepsTheMostLeadingItemsThatFit) {
  const core::Json obj = {{"name", "x"}, {"inner", {{"short", numbers(2)}, {"rows", numbers(400)}}}};
  const std::int64_t cap = 300;
  const std::optional<std::string> got = cut_of(obj, cap);
  ASSERT_TRUE(got);
  EXPECT_LE(core::text::cp_len(*got), static_cast<std::size_t>(cap));
  // The cut is the largest k that fits: one item more would not.
  std::size_t shown = 0;
  // Tries each count in turn as a check on the search. The text grows with k, so the last k that
  // fits is the largest. The note counts towards the cap, and k stops at 399 because showing all
  // 400 would be no cut.
  for (std::size_t k = 0; k < 400; ++k) {
    core::Json cut = obj;
    cut["inner"]["rows"] = JsonTree::slice(obj["inner"]["rows"], k);
    const std::string text = cut.dump() + d::list_cut_note("inner.rows", k, 400, cap);
    if (core::text::cp_len(text) <= static_cast<std::size_t>(cap)) shown = k;
  }
  core::Json expected = obj;
  expected["inner"]["rows"] = JsonTree::slice(obj["inner"]["rows"], shown);
  EXPECT_EQ(*got, expected.dump() + d::list_cut_note("inner.rows", shown, 400, cap));
  EXPECT_EQ(expected["inner"]["short"], obj["inner"]["short"]);
}

TEST(ListCut, FirstOfEqualsATopListAndWhatCannotBeCut) {
  // Two lists of one weight: the first is cut.
  const core::Json twins = {{"a", numbers(50)}, {"b", numbers(50)}};
  // The whole object dumps to 513 characters, under the cap of 600, and is cut all the same, so
  // deciding whether a cut is needed is up to the caller.
  const std::optional<std::string> got = cut_of(twins, 600);
  ASSERT_TRUE(got);
  EXPECT_NE(got->find("`a` shows its first"), std::string::npos);
  // A list at the top is named as the list.
  ASSERT_TRUE(cut_of(numbers(100), 400));
  EXPECT_NE(cut_of(numbers(100), 400)->find("the list shows its first"), std::string::npos);
  // No list, an empty one, a cap of zero, or the other fields alone past the cap.
  EXPECT_FALSE(cut_of(core::Json{{"a", "b"}}, 300));
  EXPECT_FALSE(cut_of(core::Json{{"a", core::Json::array()}}, 300));
  EXPECT_FALSE(cut_of(twins, 0));
  // The text field alone is longer than the cap, so no count of rows can fit, not even 0.
  EXPECT_FALSE(cut_of(core::Json{{"text", std::string(400, 'x')}, {"rows", numbers(5)}}, 300));
}

TEST(ListCut, ListsTooDeepAreNotLookedAt) {
  core::Json deep = numbers(100);
  // The loop includes its upper bound, so this wraps the list LIST_CUT_MAX_DEPTH + 2 times; the
  // shallow one below has one wrap less and is still found.
  for (int i = 0; i <= d::LIST_CUT_MAX_DEPTH + 1; ++i) deep = core::Json{{"k", deep}};
  EXPECT_FALSE(cut_of(deep, 200));
  core::Json shallow = numbers(100);
  for (int i = 0; i <= d::LIST_CUT_MAX_DEPTH; ++i) shallow = core::Json{{"k", shallow}};
  EXPECT_TRUE(cut_of(shallow, 400));
}

TEST(PlainNumbers, ANameSentAsANumberShowsAsTheNumber) {
  using Json = core::Json;
  const auto run = [](Json result, Json input) { return d::with_plain_numbers<JsonTree>(std::move(result), input); };
  EXPECT_EQ(run({{"error", "no symbol matching '5'"}}, {{"name_or_id", 5}}), Json({{"error", "no symbol matching 5"}}));
  // A boolean is matched by its Python spelling, True, and not by the JSON one.
  EXPECT_EQ(run({{"error", "no symbol matching 'True'"}}, {{"from_name_or_id", true}}),
            Json({{"error", "no symbol matching True"}}));
  EXPECT_EQ(run({{"error", "no symbol matching '2.5'"}}, {{"to_name_or_id", 2.5}}),
            Json({{"error", "no symbol matching 2.5"}}));
  // A name sent as text, an error that is no text, or no error: as it is.
  const Json quoted = {{"error", "no symbol matching '7'"}};
  EXPECT_EQ(run(quoted, {{"name_or_id", "7"}}), quoted);
  EXPECT_EQ(run({{"error", 5}}, {{"name_or_id", 5}}), Json({{"error", 5}}));
  EXPECT_EQ(run({{"ok", "'5'"}}, {{"name_or_id", 5}}), Json({{"ok", "'5'"}}));
  EXPECT_EQ(run(Json::array({"'5'"}), {{"name_or_id", 5}}), Json::array({"'5'"}));
}

TEST(SelectionAnswer, OneMatchEachOnceAndTheRestNamed) {
  using Json = core::Json;
  // f and f2 lead to one symbol, many is ambiguous, and a name that is no text is looked up as an
  // empty one, which matches nothing.
  const auto resolve = [](const Json& name) {
    const std::string n = name.is_string() ? name.get<std::string>() : "";
    if (n == "f" || n == "f2") return Json::array({"a.py::f"});
    if (n == "g") return Json::array({"a.py::g"});
    if (n == "many") return Json::array({"a.py::h", "b.py::h"});
    return Json::array();
  };
  const Json got = d::selection_answer<JsonTree>(Json::array({"f", "many", "g", "f2", nullptr}), resolve);
  // f2 is listed as unresolved because its symbol was already selected through f, and the null
  // stays a null. Both lists keep the order of the names given.
  EXPECT_EQ(got.dump(), Json({{"selected", {"a.py::f", "a.py::g"}},
                              {"unresolved", {"many", "f2", nullptr}},
                              {"note", d::NAMES_SKIPPED}})
                            .dump());
  // When each name is resolved, the answer has neither the unresolved list nor the note.
  EXPECT_EQ(d::selection_answer<JsonTree>(Json::array({"g"}), resolve).dump(), R"({"selected":["a.py::g"]})");
  // Only the first names are read.
  Json names = Json::array();
  for (std::size_t i = 0; i < d::SELECTION_MAX_NAMES + 5; ++i) names.push_back("nothing");
  // The five names past the limit are dropped and not reported as unresolved.
  EXPECT_EQ(d::selection_answer<JsonTree>(names, resolve)["unresolved"].size(), d::SELECTION_MAX_NAMES);
}

}  // namespace
