/*
 * Pins the wording of the texts handed back for writes, and checks the guard that recognises paths
 * in .git. The text tests are plain calls on values, while the guard tests build real folders and
 * symlinks, because the answers depend on where links lead.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "colloquy/dispatch/writes.h"
#include "colloquy/tools/git_guard.h"

namespace d = colloquy::dispatch;
namespace t = colloquy::tools;

namespace {

// Each é takes two bytes, so the 120 bytes expected are 60 whole characters out of 70. The anchor
// also wins over the start line when both are set.
TEST(WriteTexts, AnchorIsCutOnCodePoints) {
  std::string anchor;
  for (int i = 0; i < 70; ++i) anchor += "\xC3\xA9";  // é
  d::Aim aim;
  aim.anchor = anchor;
  aim.start_line = "4";
  EXPECT_EQ(d::addressed(aim), "anchor '" + anchor.substr(0, 120) + "'");
}

TEST(WriteTexts, ShortNameReadsBackslashesAsSlashes) {
  EXPECT_EQ(d::short_name("C:\\proj\\pkg/mod.py"), "mod.py");
  EXPECT_EQ(d::short_name("mod.py"), "mod.py");
  EXPECT_EQ(d::short_name("/p/new.py (deleted)"), "new.py (deleted)");
}

// A name with an apostrophe switches to double quotes, as Python's repr does.
TEST(WriteTexts, RenameHintQuotesEachName) {
  EXPECT_EQ(d::symbol_gone("m.py::f", {"m.py::g", "m.py::it's"}),
            "'m.py::f' no longer resolves after this edit. likely a RENAME -- new symbol(s) appeared: "
            "['m.py::g', \"m.py::it's\"]. If so, all good; aim follow-ups at the new name.");
}

// One below the cap still gives the ordinary advice. The literal #3 ties this test to a cap of 3.
TEST(WriteTexts, RetryAdviceTurnsAtTheCap) {
  EXPECT_EQ(d::retry_advice(d::REVERT_THRASH_CAP - 1).rfind("re-read", 0), 0u);
  EXPECT_EQ(d::retry_advice(d::REVERT_THRASH_CAP).rfind("this is auto-revert #3 in a row", 0), 0u);
}

class GitGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/git_guard_XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
  // Makes one level only, so parents have to be made first.
  void mkdir(const std::string& rel) { ::mkdir((root_ + "/" + rel).c_str(), 0700); }
  std::string root_;
};

// The hooks link counts because it leads into .git. A shared prefix such as .gitignore does not,
// nor does a .git outside the root.
TEST_F(GitGuard, NamesAndLinks) {
  mkdir(".git");
  mkdir(".git/hooks");
  ASSERT_EQ(::symlink((root_ + "/.git/hooks").c_str(), (root_ + "/hooks").c_str()), 0);
  EXPECT_TRUE(t::touches_git(root_, root_ + "/.git"));
  EXPECT_TRUE(t::touches_git(root_, root_ + "/sub/../.git/x"));
  EXPECT_TRUE(t::touches_git(root_, root_ + "/hooks/pre-commit"));
  EXPECT_FALSE(t::touches_git(root_, root_ + "/.gitignore"));
  EXPECT_FALSE(t::touches_git(root_, "/elsewhere/.git"));
}

// A link to a folder with .git gives false both inside the searched folder and as the path itself.
// A missing path is false too.
TEST_F(GitGuard, HoldsGitAtAnyDepthWithoutFollowingLinks) {
  mkdir("a");
  mkdir("a/b");
  mkdir("a/b/c");
  mkdir("plain");
  mkdir("repo");
  mkdir("repo/.git");
  std::ofstream(root_ + "/plain/.gitignore") << "x\n";
  ASSERT_EQ(::symlink((root_ + "/repo").c_str(), (root_ + "/plain/link").c_str()), 0);
  EXPECT_FALSE(t::holds_git(root_ + "/a"));
  mkdir("a/b/c/.git");
  EXPECT_TRUE(t::holds_git(root_ + "/a"));
  EXPECT_FALSE(t::holds_git(root_ + "/plain"));
  EXPECT_FALSE(t::holds_git(root_ + "/plain/link"));
  EXPECT_FALSE(t::holds_git(root_ + "/missing"));
}

}  // namespace
