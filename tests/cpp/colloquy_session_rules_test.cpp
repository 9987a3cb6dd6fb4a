#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/session/construction.h"
#include "colloquy/tools/progress.h"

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
