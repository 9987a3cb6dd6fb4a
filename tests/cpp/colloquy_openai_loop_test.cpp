/*
 * Pins exact behaviour of the session helpers around a streamed model reply: assembling fragments
 * into text, reasoning and tool calls, choosing request fields, building transcript records and
 * messages, and decoding tool arguments. Each test builds its own input and shares no state with
 * the others. JSON results are mostly compared as dumped text, so key order and omitted keys are
 * part of what is checked, not just values.
 */
#include <gtest/gtest.h>

#include "colloquy/session/openai_loop.h"
#include "colloquy/session/recheck.h"

namespace ss = colloquy::session;

namespace {

// Takes the function flag last so that it can default to true, although ToolFragment holds it
// third, before the name and arguments.
ss::ToolFragment frag(std::optional<std::int64_t> index, std::string id, std::string name, std::string args,
                      bool function = true) {
  return {index, std::move(id), function, std::move(name), std::move(args)};
}

}  // namespace

TEST(OpenAILoop, FragmentsMergeByIndexWithTheUnnumberedSlotLast) {
  ss::StreamAssembly a;
  // The unnumbered fragment arrives first yet must come out last; numbered slots sort by index, so
  // the result runs -1, 0, 1, unnumbered.
  a.add_fragment(frag(std::nullopt, "u", "grep", "{"));
  a.add_fragment(frag(1, "b", "first", "{\"pa"));
  a.add_fragment(frag(0, "", "", "x", false));  // no function part: only the id would count
  // Within a slot, arguments are appended, a later non-empty name replaces the earlier one, and an
  // empty id leaves "b" in place.
  a.add_fragment(frag(1, "", "second", "th\":\"\"}"));
  a.add_fragment(frag(std::nullopt, "", "", "}"));
  a.add_fragment(frag(-1, "n", "neg", ""));
  const std::vector<ss::StreamedToolCall> calls = a.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].id, "n");
  // The fragment without a function part still opened slot 0, but its "x" was dropped and its
  // empty id stayed unset.
  EXPECT_FALSE(calls[1].id.has_value());
  EXPECT_FALSE(calls[1].name.has_value());
  EXPECT_EQ(calls[1].arguments, "");
  EXPECT_EQ(calls[2].id, "b");
  EXPECT_EQ(calls[2].name, "second");
  EXPECT_EQ(calls[2].arguments, "{\"path\":\"\"}");
  EXPECT_EQ(calls[3].id, "u");
  EXPECT_EQ(calls[3].arguments, "{}");
  // Slot 0, with neither id nor name, is the one filtered out; "n" stays despite its empty
  // arguments. A finish reason of "length" rejects the whole batch.
  EXPECT_EQ(ss::usable_calls(calls, std::nullopt).size(), 3u);
  EXPECT_TRUE(ss::usable_calls(calls, "length").empty());
}

TEST(OpenAILoop, EstimateCountsCodePointsOfTextAndReasoning) {
  ss::StreamAssembly a;
  // Ten bytes but nine code points. The tenth counted character moves the estimate from 1 to 2, so
  // counting bytes would fail the next check. Tool arguments add nothing; the single "r" of
  // reasoning does.
  a.add_content("12345678\xC3\xA9");  // nine code points
  EXPECT_EQ(a.estimate(), 1);
  a.add_fragment(frag(0, "c", "t", "0123456789"));
  EXPECT_EQ(a.estimate(), 1);
  a.add_reasoning("r");
  EXPECT_EQ(a.estimate(), 2);
  EXPECT_EQ(a.text(), "12345678\xC3\xA9");
  EXPECT_EQ(a.reasoning(), "r");
}

TEST(OpenAILoop, RequestExtras) {
  ss::RequestSettings gpt{std::nullopt, true, "gpt-5.6-terra", ""};
  EXPECT_EQ(ss::request_extras(gpt).dump(), R"({"reasoning_effort":"none"})");
  gpt.max_output_tokens = 9;
  EXPECT_EQ(ss::request_extras(gpt).dump(), R"({"max_completion_tokens":9,"reasoning_effort":"none"})");
  ss::RequestSettings deep{5, false, "deepseek-flash", "high"};
  EXPECT_EQ(ss::request_extras(deep).dump(), R"({"max_tokens":5,"reasoning_effort":"high"})");
  // Same model name as the first case but with the flag off: the "none" effort disappears, so the
  // flag decides it and not the name.
  ss::RequestSettings other{std::nullopt, false, "gpt-5.6-terra", ""};
  EXPECT_EQ(ss::request_extras(other).dump(), "{}");
}

TEST(OpenAILoop, RecordsAndAnswer) {
  // The arguments are deliberately broken JSON: the record must carry them verbatim as a string,
  // without parsing them.
  ss::StreamedToolCall call{"c1", "outline", "{bad"};
  EXPECT_EQ(ss::assistant_message("", "why", true, {call}).dump(),
            R"({"role":"assistant","content":"","reasoning_content":"why","tool_calls":[{"id":"c1","type":"function",)"
            R"("function":{"name":"outline","arguments":"{bad"}}]})");
  EXPECT_EQ(ss::assistant_message("a", "", true, {}).dump(), R"({"role":"assistant","content":"a"})");
  EXPECT_EQ(ss::assistant_message("a", "why", false, {}).dump(), R"({"role":"assistant","content":"a"})");
  // Reasoning stands in for empty content and is trimmed, while non-empty content is returned with
  // its spaces intact.
  EXPECT_EQ(ss::answer_text("", " \n r \t"), "r");
  EXPECT_EQ(ss::answer_text(" t ", "r"), " t ");
  EXPECT_EQ(ss::with_reasoning("x\n", "  "), "x\n");
  EXPECT_EQ(ss::with_reasoning("x\n", " r "), "x\nr\n");
}

TEST(CommitRecheck, Messages) {
  const std::string msg = ss::fix_forward_message({"a.py: e1", "b.c: e2"});
  EXPECT_EQ(msg, std::string(ss::FIX_FORWARD_HEAD) + "  - a.py: e1\n  - b.c: e2" + std::string(ss::FIX_FORWARD_TAIL));
  // Passing the second argument, even empty, adds BLAST_RADIUS_HEAD after the tail; omitting it
  // does not.
  EXPECT_EQ(ss::fix_forward_message({"x"}, ""), std::string(ss::FIX_FORWARD_HEAD) + "  - x" +
                                                    std::string(ss::FIX_FORWARD_TAIL) + std::string(ss::BLAST_RADIUS_HEAD));
  EXPECT_EQ(ss::clean_check_message("H:", "c"), "H:c" + std::string(ss::CLEAN_CHECK_TAIL));
  std::string long_line;
  // 3000 two-byte characters make 6000 bytes. The cut counts characters, hence twice CARD_LINE_MAX
  // in bytes, and the check needs that limit to be at most 3000.
  for (int i = 0; i < 3000; ++i) long_line += "\xC3\xA9";
  EXPECT_EQ(ss::cut_card_line(long_line).size(), 2u * ss::CARD_LINE_MAX);
  EXPECT_EQ(ss::cut_card_line("{}"), "{}");
}

TEST(DecodeArguments, WhatTheToolsCannotTakeIsAProblem) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},
      {R"({"a": "\ud83d\ude00", "b": "\\ud800"})", ""},  // a pair, and an escaped backslash
      {R"({"n": 18446744073709551615, "m": -9223372036854775808, "x": 1.5e3})", ""},
      {R"({"s": "NaN", "t": "Infinity"})", ""},  // words inside strings are text
      {R"({"a": NaN})", "NaN is not a JSON number"},
      {R"([-Infinity])", "Infinity is not a JSON number"},
      {R"({"a": "\ud800"})", R"(a lone surrogate escape (\ud800) in a string)"},
      {R"({"a": "\ud800\u0041"})", R"(a lone surrogate escape (\ud800) in a string)"},
      {R"({"a": "x\uDFFF"})", R"(a lone surrogate escape (\uDFFF) in a string)"},
      {R"({"a": "\udc7f"})", R"(a lone surrogate escape (\udc7f) in a string)"},
      {R"({"path": "caf\udce9.py", "b": "\udc80\uDCFF"})", ""},  // a file name's escaped bytes
      {R"({"a": 18446744073709551616})", "the integer 18446744073709551616 is past 64 bits"},
      {R"({"a": -9223372036854775809})", "the integer -9223372036854775809 is past 64 bits"},
      {R"({"a": 00000000000000000000001})", "not valid JSON"},  // leading zeros: the reader's refusal
  };
  for (const auto& [text, problem] : rows) {
    const colloquy::session::CallInput got = colloquy::session::decode_arguments(text);
    EXPECT_TRUE(std::string(got.problem).starts_with(problem)) << text << " -> " << got.problem;
    // An empty expected prefix matches any problem text, so this comparison is what catches an
    // unexpected refusal.
    EXPECT_EQ(got.problem.empty(), std::string(problem).empty()) << text;
  }
  EXPECT_EQ(colloquy::session::decode_arguments("").value, core::Json::object());
  EXPECT_EQ(colloquy::session::undecodable_arguments("x")["error"],
            "this call's arguments do not decode: x -- nothing ran; send the call again with its arguments as one "
            "JSON object");
}
