/*
 * Checks the path functions that work on text alone against tables of expected results, then those
 * that resolve links or start from the working directory. The second group runs in a temporary
 * folder filled with symbolic links, which is the working directory while a test lasts, so
 * relative inputs resolve inside it. Its path is put in front of the expected endings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/paths.h"

namespace {

struct Case {
  const char* path;
  // Drops "." parts and extra slashes but keeps "..", so "./a//b/./" gives "a/b" while "a/.."
  // stays. Two leading slashes are kept; three become one.
  const char* normal;
  // Folds ".." into the part before it: "a/../.." gives "..". At the root there is nothing to go
  // up to, so "/.." gives "/".
  const char* normpath;
  // Empty when the path has no part to name, as for "." and "/"; ".." does count as a name.
  const char* name;
  // Taken from the unfolded form, so the parent of "a/../.." is "a/..". "." and "/" are their own
  // parents.
  const char* parent;
};

// One row per path: its normal form, folded form, final name and parent.
const Case kCases[] = {
    {"", ".", ".", "", "."},
    {".", ".", ".", "", "."},
    {"./", ".", ".", "", "."},
    {"/", "/", "/", "", "/"},
    {"//", "//", "//", "", "//"},
    {"///", "/", "/", "", "/"},
    {"//a", "//a", "//a", "a", "//"},
    {"///a/../b", "/a/../b", "/b", "b", "/a/.."},
    {"a", "a", "a", "a", "."},
    {"a/", "a", "a", "a", "."},
    {"./a//b/./", "a/b", "a/b", "b", "a"},
    {"/b.html", "/b.html", "/b.html", "b.html", "/"},
    {"x/y/b.html", "x/y/b.html", "x/y/b.html", "b.html", "x/y"},
    {"..", "..", "..", "..", "."},
    {"../..", "../..", "../..", "..", ".."},
    {"a/..", "a/..", ".", "..", "a"},
    {"a/../..", "a/../..", "..", "..", "a/.."},
    {"/..", "/..", "/", "..", "/"},
    {"/a/b/../../..", "/a/b/../../..", "/", "..", "/a/b/../.."},
};

class PathCase : public testing::TestWithParam<Case> {};

TEST_P(PathCase, Forms) {
  const Case& c = GetParam();
  EXPECT_EQ(core::paths::normal(c.path), c.normal) << c.path;
  EXPECT_EQ(core::paths::normpath(c.path), c.normpath) << c.path;
  EXPECT_EQ(core::paths::name(c.path), c.name) << c.path;
  EXPECT_EQ(core::paths::parent(c.path), c.parent) << c.path;
  // Each form is its own normal form.
  EXPECT_EQ(core::paths::normal(c.normal), c.normal) << c.path;
  EXPECT_EQ(core::paths::normpath(c.normpath), c.normpath) << c.path;
}

// Tests are numbered by row, so a row put in the middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Paths, PathCase, testing::ValuesIn(kCases));

TEST(Paths, Join) {
  // An absolute second path replaces the first, and an empty one leaves a trailing slash. Slashes
  // already there are kept: "a//" and "b" give "a//b".
  const std::pair<std::pair<const char*, const char*>, const char*> rows[] = {
      {{"a", "b"}, "a/b"},   {{"a/", "b"}, "a/b"}, {{"", "b"}, "b"},     {{"a", ""}, "a/"},
      {{"a", "/b"}, "/b"},   {{"/", "b"}, "/b"},   {{"a//", "b"}, "a//b"}, {{"a", ".."}, "a/.."},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(core::paths::join(in.first, in.second), want) << in.first << " " << in.second;
}

TEST(Paths, Split) {
  using P = std::pair<std::string, std::string>;
  // The cut is at the last slash. The head loses its trailing slashes unless it is made of nothing
  // else, as in "//a".
  const std::pair<const char*, P> rows[] = {
      {"", {"", ""}},          {"a", {"", "a"}},         {"a/b", {"a", "b"}},   {"a//b", {"a", "b"}},
      {"/a", {"/", "a"}},      {"//a", {"//", "a"}},     {"a/", {"a", ""}},     {"/", {"/", ""}},
      {"/a/b/", {"/a/b", ""}}, {"a/b/..", {"a/b", ".."}},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(core::paths::split(in), want) << in;
}

TEST(Paths, RelativeTo) {
  using R = std::optional<std::string>;
  // Whole parts are compared, so "/rx/a" is not under "/r". ".." is not folded, hence "../x", and
  // an absolute path never matches a relative root or the reverse.
  const std::pair<std::pair<const char*, const char*>, R> rows[] = {
      {{"/r/a/b.py", "/r"}, "a/b.py"}, {{"/r", "/r"}, "."},           {{"/r/", "/r"}, "."},
      {{"/r//a/./b", "/r/"}, "a/b"},   {{"a/b", "a"}, "b"},           {{"a", ""}, "a"},
      {{"/rx/a", "/r"}, std::nullopt}, {{"/r", "/r/a"}, std::nullopt}, {{"a/b", "/a"}, std::nullopt},
      {{"/a/b", "a"}, std::nullopt},   {{"/r/../x", "/r"}, "../x"},   {{"/", "/"}, "."},
  };
  for (const auto& [in, want] : rows)
    EXPECT_EQ(core::paths::relative_to(in.first, in.second), want) << in.first << " " << in.second;
}

// A temporary tree: dir/real/sub, and links to it, to a missing name, to
// themselves and through a relative target with "..".
class CanonicalForm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "paths_test.XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a string it can change.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The system's temporary folder may itself lie behind a link; without this, resolved paths
    // would not start with dir_.
    dir_ = std::filesystem::canonical(tmpl).string();
    std::filesystem::create_directories(dir_ + "/real/sub");
    std::filesystem::create_symlink(dir_ + "/real", dir_ + "/abs");
    std::filesystem::create_symlink("real/sub", dir_ + "/rel");
    // A relative target counts from the link's own folder: two levels up from real/sub is dir_, so
    // this leads to dir_/real.
    std::filesystem::create_symlink("../../real", dir_ + "/real/sub/back");
    std::filesystem::create_symlink("missing/x", dir_ + "/dangling");
    std::filesystem::create_symlink("self", dir_ + "/self");
    std::filesystem::create_symlink("b", dir_ + "/a");
    std::filesystem::create_symlink("a", dir_ + "/b");
    std::filesystem::create_symlink("abs", dir_ + "/chain");
    // Saved before the change below, because the working directory belongs to the whole process
    // and later tests would inherit it.
    old_cwd_ = core::paths::cwd();
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Leaves the folder before it is removed. remove_all deletes links without following them, so
    // the loops do no harm.
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, old_cwd_;
};

TEST_F(CanonicalForm, ResolvesLinksAndKeepsMissingComponents) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {".", ""},
      {"abs", "/real"},
      {"abs/", "/real"},
      {"chain/sub", "/real/sub"},
      {"rel/back/sub", "/real/sub"},
      {"rel/..", "/real"},  // ".." of a link's target, not of its spelling
      {"abs/../x", "/x"},
      {"real/new/../sub//./", "/real/sub"},
      {"real/new/deeper", "/real/new/deeper"},
      {"dangling", "/missing/x"},
      {"dangling/y/..", "/missing/x"},
      {"self/x", "/self/x"},  // a loop stays as written from the loop on
      {"a/x", "/a/x"},
      {"../" + std::filesystem::path(dir_).filename().string() + "/abs", "/real"},
  };
  // An empty ending stands for dir_ itself. "rel/back/sub" goes through rel to real/sub, through
  // back to real, and then down to real/sub again.
  for (const auto& [in, want] : rows) EXPECT_EQ(core::paths::realpath(in), dir_ + want) << in;
  EXPECT_EQ(core::paths::realpath(dir_ + "//abs/sub"), dir_ + "/real/sub");
  EXPECT_EQ(core::paths::realpath("/"), "/");
  // The two leading slashes that the text forms keep become one here.
  EXPECT_EQ(core::paths::realpath("//"), "/");
}

TEST_F(CanonicalForm, AbsoluteFormLeavesLinks) {
  EXPECT_EQ(core::paths::abspath("abs/../x"), dir_ + "/x");
  // rel stays in the result although it is a link; only the "." and the trailing slash go.
  EXPECT_EQ(core::paths::abspath("rel/./y/"), dir_ + "/rel/y");
  EXPECT_EQ(core::paths::abspath("/a//b/../c"), "/a/c");
  EXPECT_EQ(core::paths::abspath("//a"), "//a");
  EXPECT_EQ(core::paths::abspath(""), dir_);
}

TEST_F(CanonicalForm, RelativeInsideTakesEitherSpellingOfTheRoot) {
  using R = std::optional<std::string>;
  const std::string abs = dir_ + "/abs";  // a root spelled through a link
  EXPECT_EQ(core::paths::relative_inside(dir_ + "/abs/sub/f.py", abs), R("sub/f.py"));
  // This path doesn't begin with the root as spelled, and matches once the root's link is resolved
  // to dir_/real.
  EXPECT_EQ(core::paths::relative_inside(dir_ + "/real/sub/f.py", abs), R("sub/f.py"));  // resolved spelling
  EXPECT_EQ(core::paths::relative_inside(dir_ + "/abs", abs), R("."));
  EXPECT_EQ(core::paths::relative_inside(dir_ + "/abs/sub/../f.py", abs), R("f.py"));
  EXPECT_EQ(core::paths::relative_inside(dir_ + "/abs/../outside.py", abs), std::nullopt);
  EXPECT_EQ(core::paths::relative_inside("/elsewhere/f.py", abs), std::nullopt);
  EXPECT_EQ(core::paths::relative_inside("sub/f.py", abs), std::nullopt);  // already relative
  // The explicit length keeps the NUL in the string. Here it gives no result, while realpath
  // raises ValueError for the same path.
  EXPECT_EQ(core::paths::relative_inside(std::string("/a\0b", 4), abs), std::nullopt);
}

TEST(Paths, CanonicalFormRefusesNul) {
  EXPECT_THROW(core::paths::realpath(std::string("/a\0b", 4)), core::ValueError);
}

}  // namespace
