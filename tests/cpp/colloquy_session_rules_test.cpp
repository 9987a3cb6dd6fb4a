/*
 * Checks the decisions a session takes around its model: which tools it offers, which provider
 * serves an alias, how far progress may move, how stored records turn into text, and which fields
 * and prompt parts it starts with. The tests mostly pass plain values or JSON to one function and
 * compare the whole result, order included. The two tests that choose a provider share the rows
 * built by model_tables and read the API key from the process environment, so they set the
 * variable before the choice and unset it at the end.
 */
#include <cmath>
#include <cstdlib>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/session/compaction.h"
#include "colloquy/session/construction.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/resume.h"
#include "colloquy/session/summary.h"
#include "colloquy/tools/progress.h"
#include "core/errors.h"

namespace ss = colloquy::session;
namespace ct = colloquy::tools;

namespace {

TEST(ToolLists, ExecWinsOverTheRestrictedShellAndOrderIsFixed) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(ss::more_tool_lists({}), V{});
  // With all five flags set, EXEC_TOOLS appears and SHELL_ONLY_TOOLS does not. The fourth flag
  // alone, in the next case, brings the restricted list in.
  EXPECT_EQ(ss::more_tool_lists({true, true, true, true, true}),
            (V{"MEMORY_TOOLS", "EDIT_TOOLS", "EXEC_TOOLS", "ESCALATE_TOOLS"}));
  EXPECT_EQ(ss::more_tool_lists({false, false, false, true, false}), V{"SHELL_ONLY_TOOLS"});
  EXPECT_TRUE(ss::ui_only_tool("set_selection"));
  EXPECT_FALSE(ss::ui_only_tool("read_source"));
}

// The number 3 marks the first three names as the reading tools, and the result holds indexes into
// names. With the UI switched off, set_selection is dropped at index 1 but kept at index 3, which
// lies past that boundary. Disabled names are dropped on both sides of it: grep at 2 and
// edit_lines at 4.
TEST(ToolLists, TheUiToolsAreReadingToolsAndDisabledNamesGoEverywhere) {
  const std::vector<std::string> names = {"read_source", "set_selection", "grep", "set_selection", "edit_lines"};
  using P = std::vector<std::size_t>;
  EXPECT_EQ(ss::offered_tools(names, 3, true, {}), (P{0, 1, 2, 3, 4}));
  EXPECT_EQ(ss::offered_tools(names, 3, false, {}), (P{0, 2, 3, 4}));
  EXPECT_EQ(ss::offered_tools(names, 3, false, {"grep", "edit_lines"}), (P{0, 3}));
}

TEST(Provider, NativeEndpointAndDeepSeekModels) {
  EXPECT_TRUE(ss::openai_native("https://api.openai.com/v1"));
  EXPECT_FALSE(ss::openai_native(""));
  EXPECT_TRUE(ss::deepseek_model("deepseek-chat"));
  // The model name has to start with the DeepSeek name; containing it further along is not enough.
  EXPECT_FALSE(ss::deepseek_model("my-deepseek-chat"));
}

// Builds one row for each route the provider tests need. An OpenAI row is a tuple of model id,
// base URL and the name of the environment variable that holds the key. "gpt" and "gpt-big" share
// a base URL so that one can escalate to the other, "ds" has a different one, and "local" has none
// and names a variable that the refusal test keeps unset.
ss::ModelTables model_tables() {
  ss::ModelTables t;
  t.claude = core::Json::object({{"sonnet", "claude-sonnet-x"}});
  t.openai = core::Json::object();
  t.openai["gpt"] = core::make_tuple(core::Json::array({"gpt-x", "https://api.openai.com/v1", "ORVANE_TEST_KEY_A"}));
  t.openai["gpt-big"] = core::make_tuple(core::Json::array({"gpt-xl", "https://api.openai.com/v1", "ORVANE_TEST_KEY_A"}));
  t.openai["ds"] = core::make_tuple(core::Json::array({"deepseek-chat", "https://ds.example/v1", "ORVANE_TEST_KEY_A"}));
  t.openai["local"] = core::make_tuple(core::Json::array({"llama", nullptr, "ORVANE_TEST_KEY_MISSING"}));
  t.aliases = {"sonnet", "gpt", "gpt-big", "ds", "local"};
  return t;
}

TEST(Provider, AliasesNameTheirRowsAndAnOpenAIRowTakesItsKey) {
  ::setenv("ORVANE_TEST_KEY_A", "k", 1);
  const ss::ModelTables t = model_tables();
  EXPECT_EQ(ss::engine_id("gpt", t), "gpt-x");
  EXPECT_EQ(ss::engine_id("sonnet", t), "claude-sonnet-x");
  // An alias found in neither table is returned unchanged here, whereas choose_provider refuses
  // such a name.
  EXPECT_EQ(ss::engine_id("other", t), "other");
  const ss::ProviderChoice claude = ss::choose_provider("sonnet", std::nullopt, t);
  EXPECT_FALSE(claude.openai);
  EXPECT_EQ(claude.model_id, "claude-sonnet-x");
  // Escalation from "gpt" to "gpt-big" is accepted because both rows use the same endpoint. The
  // stored target is the model id "gpt-xl", not the alias.
  const ss::ProviderChoice gpt = ss::choose_provider("gpt", std::string("gpt-big"), t);
  EXPECT_TRUE(gpt.openai && gpt.native && !gpt.deepseek);
  EXPECT_EQ(gpt.api_key, "k");
  EXPECT_EQ(gpt.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(gpt.escalate_target, "gpt-xl");
  EXPECT_TRUE(ss::choose_provider("ds", std::nullopt, t).deepseek);
  ::unsetenv("ORVANE_TEST_KEY_A");
}

TEST(Provider, RefusalsNameTheAliasAndTheChoices) {
  ::setenv("ORVANE_TEST_KEY_A", "k", 1);
  ::unsetenv("ORVANE_TEST_KEY_MISSING");
  const ss::ModelTables t = model_tables();
  // One refused pair of alias and escalation alias, with the full message expected. The message
  // comes from the same builder functions, so a case fixes which error is raised and with which
  // arguments, not its wording.
  struct Case {
    std::string_view alias;
    std::optional<std::string> escalate;
    std::string error;
  };
  // The cases run from an unknown alias, through a missing key and an unknown escalation alias, to
  // targets on another endpoint. Crossing is refused in both directions between the Claude and
  // OpenAI tables, and also between two OpenAI rows with different base URLs, "gpt" and "ds". The
  // cross-endpoint message takes the escalation target first and the session's alias second.
  const std::vector<Case> cases = {
      {"nope", std::nullopt, ss::unknown_model_error("nope", t.aliases)},
      {"local", std::nullopt, ss::missing_key_error("ORVANE_TEST_KEY_MISSING", "local")},
      {"gpt", "nope", ss::unknown_escalation_error("nope", t.aliases)},
      {"gpt", "sonnet", ss::cross_endpoint_error("sonnet", "gpt")},
      {"sonnet", "gpt", ss::cross_endpoint_error("gpt", "sonnet")},
      {"gpt", "ds", ss::cross_endpoint_error("ds", "gpt")},
  };
  for (const Case& c : cases) {
    try {
      ss::choose_provider(c.alias, c.escalate, t);
      // Reached only when nothing was thrown; without it an accepted pair would pass unnoticed.
      ADD_FAILURE() << c.alias << " was accepted";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The message lists the choices in quotes and in the order of t.aliases.
  EXPECT_NE(ss::unknown_model_error("nope", t.aliases).find("'sonnet', 'gpt'"), std::string::npos);
  ::unsetenv("ORVANE_TEST_KEY_A");
}

TEST(Progress, OnlyValuesFromZeroToHundredCountAndItOnlyRises) {
  // The fraction is cut off, not rounded: 42.9 counts as 42.
  EXPECT_EQ(ct::reported_progress(42.9), 42);
  EXPECT_EQ(ct::reported_progress(0), 0);
  EXPECT_EQ(ct::reported_progress(100), 100);
  // The range applies to the value before its fraction is cut. Otherwise -0.5 would become 0 and
  // 100.5 would become 100, and both would count. NaN is neither inside nor outside by comparison,
  // so it needs its own case.
  for (double bad : {-0.5, 100.5, std::nan("")}) EXPECT_EQ(ct::reported_progress(bad), std::nullopt) << bad;
  // The arguments are the new value, the value read before, and whether the session had the field.
  // An equal value is no rise, so 40 after 40 gives nothing to store.
  EXPECT_EQ(ct::raised_progress(50, 40, true), 50);
  EXPECT_EQ(ct::raised_progress(30, 40, true), std::nullopt);
  EXPECT_EQ(ct::raised_progress(40, 40, true), std::nullopt);
  // A session without the field gets one, never below what it read.
  EXPECT_EQ(ct::raised_progress(30, 40, false), 40);
}

}  // namespace

namespace {

TEST(RecordsAsJson, TranscriptEntriesOfBothFormsAndMissingFields) {
  const core::Json records = core::Json::parse(R"([
      {"role": "assistant", "content": null, "blocks": [{"type": "tool_use", "id": "st1", "name": null, "input": "{}"}],
       "tool_calls": [{"id": "sc2", "function": null}]},
      {"role": "tool", "content": "ok", "tool_call_id": "sc2"},
      {"role": "user", "content": null, "parts": [null, {"type": "tool_result", "content": "r", "tool_use_id": "st1"}]},
      {"role": "assistant"}, {"role": null}, {}])");
  // The null function in tool_calls leaves the name as None and the arguments empty, while the
  // block's input text "{}" is kept between the parentheses. Both results print None, as the calls
  // with their ids have no name. The null part and the last three records, which have no content,
  // add no text and no blank lines.
  EXPECT_EQ(ss::render_for_summary(ss::render_items(records)),
            "TOOL CALL None({})\n\nTOOL CALL None()\n\nTOOL RESULT None: ok\n\nTOOL RESULT None: r");
}

}  // namespace

namespace {

TEST(RecordsAsJson, StubLabelsOfStreamedCalls) {
  // The arguments field is JSON held in a string, so it needs a second parse. "needle" is taken
  // from inside it; text that does not parse gives an empty key instead of an error. A missing
  // name shows as "?" here, not as the None of the summary text.
  const std::vector<ss::StubCall> got = ss::stub_calls(core::Json::parse(
      R"([{"id": "sc1", "function": {"name": "grep", "arguments": "{\"pattern\": \"needle\"}"}},
          {"id": "sc2", "function": {"name": null, "arguments": "not json"}},
          {"id": "n", "function": null}])"));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id_key, "sc1");
  EXPECT_EQ(got[0].name, "grep");
  EXPECT_EQ(got[0].key, "needle");
  EXPECT_EQ(got[1].name, "?");
  EXPECT_EQ(got[1].key, "");
  EXPECT_EQ(got[2].id_key, "n");
  EXPECT_EQ(got[2].name, "?");
}

}  // namespace

namespace {

TEST(Construction, FieldsOfEachProviderAndThePromptsParts) {
  ss::ProviderChoice claude;
  claude.model_id = "claude-x";
  using Names = std::vector<std::string_view>;
  // Collects the field names in their order and ignores the values, so that adding, dropping or
  // moving a field fails the comparison.
  const auto names = [](const auto& fields) {
    Names out;
    for (const auto& [name, value] : fields) out.push_back(name);
    return out;
  };
  EXPECT_EQ(names(ss::provider_fields(claude)), (Names{"provider", "model_id", "_deepseek"}));
  ss::ProviderChoice gpt;
  gpt.openai = true;
  gpt.deepseek_effort = "high";
  const auto fields = ss::provider_fields(gpt);
  // The OpenAI form adds fields to the three of the other provider, and "_openai_native" goes in
  // before "_deepseek". The last one, "max_output_tokens", is present even though its value is
  // null.
  EXPECT_EQ(names(fields), (Names{"provider", "model_id", "_openai_native", "_deepseek", "_deepseek_effort",
                                  "max_output_tokens"}));
  EXPECT_EQ(fields[0].second, "openai");
  EXPECT_TRUE(fields.back().second.is_null());
  // The escalation model sits at index 3 of the first fields. It is present as null when there is
  // none, so the positions do not shift.
  EXPECT_TRUE(ss::first_fields(std::nullopt, false)[3].second.is_null());
  EXPECT_EQ(ss::first_fields(std::string("big"), true)[3].second, "big");
  const std::string whole = ss::whole_prompt("STATIC", true, "", core::Json::object());
  EXPECT_TRUE(whole.starts_with("STATIC\n\nYour memory index for this repo is empty so far")) << whole;
  EXPECT_NE(whole.find("THE PROJECT ROOT"), std::string::npos);
}

}  // namespace

namespace {

TEST(Resume, TheLastExchangesAndTheHistorysTail) {
  // Nine entries go in: a string, seven full maps and one map without an answer. The last six are
  // q2 to q6 and "only", which is why the front is q2.
  core::Json recent = core::Json::array();
  recent.push_back("not a map");
  for (int i = 0; i < 7; ++i) recent.push_back({{"q", "q" + std::to_string(i)}, {"a", i}});
  recent.push_back({{"q", "only"}});
  const auto got = ss::recent_exchanges(recent, [](const core::Json& v) { return "<" + v.dump() + ">"; });
  ASSERT_EQ(got.size(), ss::RESUME_EXCHANGES);
  // The answer is the number 2, so the callback turns it into "<2>", while the question, already a
  // string, comes through without the brackets. In the last entry the missing answer becomes an
  // empty string.
  EXPECT_EQ(got.front(), (std::pair<std::string, std::string>{"q2", "<2>"}));
  EXPECT_EQ(got.back(), (std::pair<std::string, std::string>{"only", ""}));
  core::Json log = core::Json::array();
  // Each entry's value is its own index. With two entries more than the limit, the tail has to
  // begin at 2.
  for (std::size_t i = 0; i < ss::CHAT_HISTORY_ENTRIES + 2; ++i) log.push_back(i);
  const core::Json tail = ss::chat_history_tail(log);
  EXPECT_EQ(tail.size(), ss::CHAT_HISTORY_ENTRIES);
  EXPECT_EQ(tail.front(), 2);
}

}  // namespace
