// File-pass internals that Python cannot reach: the line-indent table and
// the long-line test.
#include <gtest/gtest.h>

#include <string>

#include "terrain2/filepass/filepass.h"

using terrain2::filepass::has_overlong_line;
using terrain2::filepass::line_indents;

TEST(LineIndents, SplitsAtLineFeedsOnly) {
  EXPECT_EQ(line_indents(""), (std::vector<std::int64_t>{}));
  EXPECT_EQ(line_indents("a\n  b\n\tc"), (std::vector<std::int64_t>{0, 2, 1}));
  EXPECT_EQ(line_indents("a\n"), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(line_indents("a\n\n  x"), (std::vector<std::int64_t>{0, 0, 2}));
  // A form feed, a lone CR or U+2028 inside a line does not start a new one,
  // so the lines stay those of the syntax tree's rows.
  EXPECT_EQ(line_indents("\x0c  a\n b\rc\n\xe2\x80\xa8 d\nz"), (std::vector<std::int64_t>{3, 1, 2, 0}));
  // CR LF endings: the CR belongs to the line's end, not its indent.
  EXPECT_EQ(line_indents("  a\r\n b\r\n"), (std::vector<std::int64_t>{2, 1}));
  // A blank line counts in full; Unicode spaces count one each.
  EXPECT_EQ(line_indents("   \n\xc2\xa0\xe3\x80\x80x"), (std::vector<std::int64_t>{3, 2}));
}

TEST(OverlongLine, CountsCodePointsBetweenUnicodeBoundaries) {
  EXPECT_FALSE(has_overlong_line(std::string(10000, 'x')));
  EXPECT_TRUE(has_overlong_line(std::string(10001, 'x')));
  std::string e;
  for (int i = 0; i < 10001; ++i) e += "\xc3\xa9";
  EXPECT_TRUE(has_overlong_line(e));
  EXPECT_FALSE(has_overlong_line(e.substr(2)));
  EXPECT_FALSE(has_overlong_line(std::string(6000, 'x') + "\x1e" + std::string(6000, 'x')));
  EXPECT_FALSE(has_overlong_line(std::string(6000, 'x') + "\r" + std::string(6000, 'x')));
}

TEST(PathSuffix, HostRules) {
  EXPECT_EQ(terrain2::filepass::path_suffix("a/b.py"), ".py");
  EXPECT_EQ(terrain2::filepass::path_suffix("a/.py"), "");
  EXPECT_EQ(terrain2::filepass::path_suffix("x.tar.gz"), ".gz");
  EXPECT_EQ(terrain2::filepass::path_suffix("x."), "");
  EXPECT_EQ(terrain2::filepass::path_suffix("d.py/file"), "");
  EXPECT_EQ(terrain2::filepass::path_suffix("a/b.PY/"), ".PY");
  EXPECT_EQ(terrain2::filepass::language_of_path("A.HPP").value_or(""), "cpp");
  EXPECT_FALSE(terrain2::filepass::language_of_path("a.txt"));
}

TEST(RelativePath, ComponentsOnly) {
  EXPECT_EQ(terrain2::filepass::relative_path("/p/src/a.py", "/p"), "src/a.py");
  EXPECT_EQ(terrain2::filepass::relative_path("/p//src/./a.py", "/p/"), "src/a.py");
  EXPECT_EQ(terrain2::filepass::relative_path("/p/../q/a.py", "/p"), "../q/a.py");
  EXPECT_EQ(terrain2::filepass::relative_path("/p", "/p"), ".");
  EXPECT_EQ(terrain2::filepass::relative_path("a/b", ""), "a/b");
  EXPECT_THROW(terrain2::filepass::relative_path("/pq/a.py", "/p"), std::exception);
  EXPECT_THROW(terrain2::filepass::relative_path("p/a.py", "/p"), std::exception);
}
