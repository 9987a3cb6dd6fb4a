#include <cmath>
#include <cstdlib>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/session/construction.h"
#include "colloquy/tools/progress.h"
#include "core/errors.h"

namespace ss = colloquy::session;
namespace ct = colloquy::tools;

namespace {

TEST(ToolLists, ExecWinsOverTheRestrictedShellAndOrderIsFixed) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(ss::more_tool_lists({}), V{});
  EXPECT_EQ(ss::more_tool_lists({true, true, true, true, true}),
            (V{"MEMORY_TOOLS", "EDIT_TOOLS", "EXEC_TOOLS", "ESCALATE_TOOLS"}));
  EXPECT_EQ(ss::more_tool_lists({false, false, false, true, false}), V{"SHELL_ONLY_TOOLS"});
  EXPECT_TRUE(ss::ui_only_tool("set_selection"));
  EXPECT_FALSE(ss::ui_only_tool("read_source"));
}

TEST(Provider, NativeEndpointAndDeepSeekModels) {
  EXPECT_TRUE(ss::openai_native("https://api.openai.com/v1"));
  EXPECT_FALSE(ss::openai_native(""));
  EXPECT_TRUE(ss::deepseek_model("deepseek-chat"));
  EXPECT_FALSE(ss::deepseek_model("my-deepseek-chat"));
}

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
  EXPECT_EQ(ss::engine_id("other", t), "other");
  const ss::ProviderChoice claude = ss::choose_provider("sonnet", std::nullopt, t);
  EXPECT_FALSE(claude.openai);
  EXPECT_EQ(claude.model_id, "claude-sonnet-x");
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
  struct Case {
    std::string_view alias;
    std::optional<std::string> escalate;
    std::string error;
  };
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
      ADD_FAILURE() << c.alias << " was accepted";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  EXPECT_NE(ss::unknown_model_error("nope", t.aliases).find("'sonnet', 'gpt'"), std::string::npos);
  ::unsetenv("ORVANE_TEST_KEY_A");
}

TEST(Progress, OnlyValuesFromZeroToHundredCountAndItOnlyRises) {
  EXPECT_EQ(ct::reported_progress(42.9), 42);
  EXPECT_EQ(ct::reported_progress(0), 0);
  EXPECT_EQ(ct::reported_progress(100), 100);
  for (double bad : {-0.5, 100.5, std::nan("")}) EXPECT_EQ(ct::reported_progress(bad), std::nullopt) << bad;
  EXPECT_EQ(ct::raised_progress(50, 40, true), 50);
  EXPECT_EQ(ct::raised_progress(30, 40, true), std::nullopt);
  EXPECT_EQ(ct::raised_progress(40, 40, true), std::nullopt);
  // A session without the field gets one, never below what it read.
  EXPECT_EQ(ct::raised_progress(30, 40, false), 40);
}

}  // namespace
