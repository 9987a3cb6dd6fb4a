/*
 * Checks the reading of source lines in chunks and the test for whether a path lies inside a root.
 * The chunked reader is compared with a simple reference that decodes and splits the whole text at
 * once, over texts and chunk sizes that cut in awkward places. Other tests cover the line range,
 * the character cap and refused paths. The root test builds real files and links in a temporary
 * directory and expects links to be followed in both the path and the root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "colloquy/index/source.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/tempdir.h"
#include "core/text.h"

namespace {

namespace ix = colloquy::index;

// Binary mode keeps the line endings as given. The stream is a temporary, so the file is flushed
// and closed before the caller reads it.
void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> reference(const std::string& bytes) {
  const std::string text = core::text::decode_utf8(bytes);
  std::vector<std::string> out;
  // The lines are views into the local text, so each one is copied into a string before the text
  // goes away.
  for (std::string_view line : core::text::splitlines(text)) out.emplace_back(line);
  return out;
}

// Texts whose boundaries and multi-byte sequences fall across every chunk cut.
const char* const kTexts[] = {
    "a\r\nb\rc\n\r\n\rd",
    "\xc3\xa9t\xc3\xa9\xe2\x80\xa8x\xc2\x85y\xe2\x80\xa9z",
    "\xf0\x9f\x98\x80\xf0\x9f\x98\n\xe2\x82\xc3\xff\xed\xa0\x80ok",
    "\xef\xbb\xbf\x0b\x0c\x1c\x1d\x1e\n",
    "no end",
    "",
    "\r",
    "\xe2\x80",
};

class ChunkedLines : public testing::TestWithParam<const char*> {};

TEST_P(ChunkedLines, MatchTheWholeTextSplitAtEveryChunkSize) {
  core::TempDir dir("lines");
  const std::string path = dir.path() + "/f";
  const std::string bytes = GetParam();
  write(path, bytes);
  const std::vector<std::string> want = reference(bytes);
  // A chunk of one byte separates "\r" from "\n" and splits every multi-byte sequence; the larger
  // sizes move the cuts to other places. State carried from chunk to chunk has to give the same
  // lines each time.
  for (std::size_t chunk = 1; chunk <= 9; ++chunk) {
    // The arguments after the path are the first and last line, the character cap and the chunk
    // size. The largest size_t value stands for no cap.
    const ix::LineSlice got = ix::read_lines(path, 1, INT64_MAX, static_cast<std::size_t>(-1), chunk);
    EXPECT_EQ(got.lines, want) << "chunk " << chunk;
    EXPECT_EQ(got.count, static_cast<std::int64_t>(want.size()));
    EXPECT_FALSE(got.cut);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ChunkedLines, testing::ValuesIn(kTexts));

TEST(ReadLines, KeepsOnlyTheRangeAndStopsBeforeALineThatDoesNotFit) {
  core::TempDir dir("lines");
  const std::string path = dir.path() + "/f";
  write(path, "one\ntwo\nthree\nfour\n");
  ix::LineSlice mid = ix::read_lines(path, 2, 3, static_cast<std::size_t>(-1), 2);
  EXPECT_EQ(mid.lines, (std::vector<std::string>{"two", "three"}));
  // The count covers the whole file, not just the lines in the range.
  EXPECT_EQ(mid.count, 4);
  // "one\ntwo" is 7 characters; "three" would bring it to 13
  ix::LineSlice capped = ix::read_lines(path, 1, INT64_MAX, 12, 3);
  EXPECT_EQ(capped.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(capped.cut);
  // Counting goes on after the cap has stopped the collecting, so the total is still 4.
  EXPECT_EQ(capped.count, 4);
  // The cap is inclusive and counts the break between two kept lines but not the one after the
  // last: 3 + 1 + 3 = 7 fits.
  ix::LineSlice exact = ix::read_lines(path, 1, 2, 7, 3);
  EXPECT_FALSE(exact.cut);
  EXPECT_EQ(exact.lines.size(), 2u);
  // A first line longer than the cap is left out whole, not shortened, and cut is still set.
  ix::LineSlice none = ix::read_lines(path, 1, INT64_MAX, 2, 3);
  EXPECT_TRUE(none.lines.empty() && none.cut);
}

TEST(ReadLines, RefusesWhatIsNotARegularFile) {
  core::TempDir dir("lines");
  EXPECT_THROW(ix::read_lines(dir.path(), 1, 1), core::OSError);
  EXPECT_THROW(ix::read_lines(dir.path() + "/missing", 1, 1), core::OSError);
}

TEST(InsideRoot, LinksFollowedOnBothSides) {
  core::TempDir dir("inside");
  const std::string root = dir.path() + "/root", out = dir.path() + "/out.txt";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
  write(root + "/sub/a.txt", "a");
  write(out, "b");
  ASSERT_EQ(::symlink(out.c_str(), (root + "/link_out").c_str()), 0);
  ASSERT_EQ(::symlink("sub/a.txt", (root + "/link_in").c_str()), 0);
  ASSERT_EQ(::symlink(root.c_str(), (dir.path() + "/root_link").c_str()), 0);
  // This link points to itself and never reaches a file, so the path cannot be resolved and counts
  // as outside.
  ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
  // a chain of 41 links that ends inside the root
  std::string next = "sub/a.txt";
  // chain0 points to the file, and each later link to the one before it. chain38 therefore passes
  // 39 links and is accepted, while chain40 passes 41 and is refused even though the file at its
  // end is inside.
  for (int k = 0; k < 41; ++k) {
    const std::string name = "chain" + std::to_string(k);
    ASSERT_EQ(::symlink(next.c_str(), (root + "/" + name).c_str()), 0);
    next = name;
  }
  EXPECT_TRUE(core::paths::inside_root(root + "/sub/a.txt", root));
  EXPECT_TRUE(core::paths::inside_root(root + "/sub/../sub/a.txt", root));
  EXPECT_TRUE(core::paths::inside_root(root + "/link_in", root));
  // The root is resolved as well, so a linked root and a path through that link both match the
  // real directory.
  EXPECT_TRUE(core::paths::inside_root(root + "/sub/a.txt", dir.path() + "/root_link"));
  EXPECT_TRUE(core::paths::inside_root(dir.path() + "/root_link/sub/a.txt", root));
  EXPECT_TRUE(core::paths::inside_root(root, root));
  EXPECT_TRUE(core::paths::inside_root(root + "/chain38", root));
  EXPECT_FALSE(core::paths::inside_root(root + "/chain40", root));
  EXPECT_FALSE(core::paths::inside_root(root + "/link_out", root));
  // The text begins with the root, but ".." leads out to an existing file beside it, so comparing
  // prefixes of the raw text would not be enough.
  EXPECT_FALSE(core::paths::inside_root(root + "/../out.txt", root));
  EXPECT_FALSE(core::paths::inside_root(root + "/loop", root));
  // A path that does not exist is refused even when its text lies under the root.
  EXPECT_FALSE(core::paths::inside_root(root + "/missing", root));
  EXPECT_FALSE(core::paths::inside_root(dir.path() + "/rootx", root));
  // As a C string this path would end at "/sub", an existing directory inside the root. The zero
  // byte has to be noticed before the path is handed on, or the rest of the text would be ignored.
  std::string with_nul = root + "/sub";
  with_nul.push_back('\0');
  EXPECT_FALSE(core::paths::inside_root(with_nul + "/a.txt", root));
  EXPECT_FALSE(core::paths::inside_root(root + "/sub/a.txt", ""));
}

}  // namespace
