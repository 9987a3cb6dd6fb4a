#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/paths.h"

namespace {

struct Case {
  const char* path;
  const char* normal;
  const char* normpath;
  const char* name;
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

INSTANTIATE_TEST_SUITE_P(Paths, PathCase, testing::ValuesIn(kCases));

TEST(Paths, Join) {
  const std::pair<std::pair<const char*, const char*>, const char*> rows[] = {
      {{"a", "b"}, "a/b"},   {{"a/", "b"}, "a/b"}, {{"", "b"}, "b"},     {{"a", ""}, "a/"},
      {{"a", "/b"}, "/b"},   {{"/", "b"}, "/b"},   {{"a//", "b"}, "a//b"}, {{"a", ".."}, "a/.."},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(core::paths::join(in.first, in.second), want) << in.first << " " << in.second;
}

TEST(Paths, Split) {
  using P = std::pair<std::string, std::string>;
  const std::pair<const char*, P> rows[] = {
      {"", {"", ""}},          {"a", {"", "a"}},         {"a/b", {"a", "b"}},   {"a//b", {"a", "b"}},
      {"/a", {"/", "a"}},      {"//a", {"//", "a"}},     {"a/", {"a", ""}},     {"/", {"/", ""}},
      {"/a/b/", {"/a/b", ""}}, {"a/b/..", {"a/b", ".."}},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(core::paths::split(in), want) << in;
}

TEST(Paths, RelativeTo) {
  using R = std::optional<std::string>;
  const std::pair<std::pair<const char*, const char*>, R> rows[] = {
      {{"/r/a/b.py", "/r"}, "a/b.py"}, {{"/r", "/r"}, "."},           {{"/r/", "/r"}, "."},
      {{"/r//a/./b", "/r/"}, "a/b"},   {{"a/b", "a"}, "b"},           {{"a", ""}, "a"},
      {{"/rx/a", "/r"}, std::nullopt}, {{"/r", "/r/a"}, std::nullopt}, {{"a/b", "/a"}, std::nullopt},
      {{"/a/b", "a"}, std::nullopt},   {{"/r/../x", "/r"}, "../x"},   {{"/", "/"}, "."},
  };
  for (const auto& [in, want] : rows)
    EXPECT_EQ(core::paths::relative_to(in.first, in.second), want) << in.first << " " << in.second;
}

}  // namespace
