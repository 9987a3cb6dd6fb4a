/*
 * Checks the line matcher from single runs up to whole edit operations, then the unified diff text
 * and the comparison of two graph tables. A LineRun is a start in a, a start in b and a length,
 * and an operation gives a half-open range in each text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/diff.h"
#include "editor/graph_diff.h"

namespace {

using Lines = std::vector<std::string_view>;

}  // namespace

// "x y" stands at 1 and 3 in a and at 0 and 3 in b, four runs of equal length. Narrowing a window
// removes the earliest start, and the next one wins.
TEST(LineMatcher, LongestRunPrefersTheEarliestInAThenInB) {
  const Lines a = {"p", "x", "y", "x", "y"};
  const Lines b = {"x", "y", "q", "x", "y"};
  editor::LineMatcher m(a, b);
  EXPECT_EQ(m.longest_match(0, 5, 0, 5), (editor::LineRun{1, 0, 2}));
  EXPECT_EQ(m.longest_match(2, 5, 0, 5), (editor::LineRun{3, 0, 2}));
  EXPECT_EQ(m.longest_match(0, 5, 1, 5), (editor::LineRun{1, 3, 2}));
}

// One matcher serves both windows. If run lengths were carried over from the first, the second
// would report a length of 2.
TEST(LineMatcher, AWindowNeverContinuesARunOfAnEarlierWindow) {
  const Lines a = {"x", "y"};
  const Lines b = {"x", "y"};
  editor::LineMatcher m(a, b);
  EXPECT_EQ(m.longest_match(0, 1, 0, 1), (editor::LineRun{0, 0, 1}));
  EXPECT_EQ(m.longest_match(1, 2, 1, 2), (editor::LineRun{1, 1, 1}));
}

// "p" fills 10 of the 200 lines and counts as popular. A match on the unique "u0" at b 10 still
// grows back over the "p" at b 9, which gives start 9 and length 2.
TEST(LineMatcher, PopularLinesLeaveTheIndexButTakePartInTheExtension) {
  std::vector<std::string> own;
  for (int k = 0; k < 190; ++k) own.push_back("u" + std::to_string(k));
  Lines b(10, "p");
  for (const std::string& s : own) b.push_back(s);
  ASSERT_EQ(b.size(), 200u);
  {
    const Lines a = {"p", "u0"};
    editor::LineMatcher m(a, b);
    EXPECT_EQ(m.longest_match(0, 2, 0, 200), (editor::LineRun{0, 9, 2}));
  }
  {
    // Nothing indexed, but the window's first lines are equal.
    const Lines a = {"p", "p", "z"};
    editor::LineMatcher m(a, b);
    EXPECT_EQ(m.longest_match(0, 3, 0, 200), (editor::LineRun{0, 0, 2}));
    // The window opens on "p" against "u0", so there is nothing to extend and the run is empty at
    // the window's start.
    EXPECT_EQ(m.longest_match(1, 3, 10, 200), (editor::LineRun{1, 10, 0}));
  }
}

// The closing run {4, 6, 0} holds the lengths of both texts. The gaps between runs become the
// inserts: "x" at b 2 and "e" at b 5.
TEST(LineMatcher, BlocksEndWithTheEmptyRunAndOperationsCoverBothTexts) {
  const Lines a = {"a", "b", "c", "d"};
  const Lines b = {"a", "b", "x", "c", "d", "e"};
  editor::LineMatcher m(a, b);
  EXPECT_EQ(m.matching_blocks(), (std::vector<editor::LineRun>{{0, 0, 2}, {2, 3, 2}, {4, 6, 0}}));
  using editor::OpTag;
  EXPECT_EQ(m.operations(), (std::vector<editor::LineOp>{{OpTag::equal, 0, 2, 0, 2},
                                                          {OpTag::insert, 2, 2, 2, 3},
                                                          {OpTag::equal, 2, 4, 3, 5},
                                                          {OpTag::insert, 4, 4, 5, 6}}));
}

TEST(LineMatcher, TwoEmptyTextsGiveNoHunk) {
  editor::LineMatcher m({}, {});
  EXPECT_TRUE(m.operations().empty());
  EXPECT_TRUE(m.hunks().empty());
}

// No earlier text means a new file, shown as an empty range at 0. Line ending style and a missing
// final newline make no difference.
TEST(UnifiedDiff, OneFileSection) {
  EXPECT_EQ(editor::unified_diff(std::nullopt, "a\n", "dir\\sub/f.py"), "--- a/f.py\n+++ b/f.py\n@@ -0,0 +1 @@\n+a");
  EXPECT_EQ(editor::unified_diff(std::string("a\r\nb"), "a\nb\n", "f"), "");
  EXPECT_EQ(editor::unified_diff(std::string("a\nb\n"), "", "f"), "--- a/f\n+++ b/f\n@@ -1,2 +0,0 @@\n-a\n-b");
  EXPECT_EQ(editor::file_name("plain"), "plain");
}

// The copies come to about 3 MB and are compared only after the last one is made, so storage that
// moved while growing would show up as changed text.
TEST(GraphTables, KeptTextsOutliveLaterCopies) {
  editor::GraphTables t;
  std::vector<std::string_view> kept;
  for (int k = 0; k < 3000; ++k) kept.push_back(t.keep(std::string(1000, static_cast<char>('a' + k % 26))));
  kept.push_back(t.keep(std::string(3 << 20, 'z')));  // larger than a block
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(kept[k], std::string(1000, static_cast<char>('a' + k % 26)));
  EXPECT_EQ(kept.back(), std::string(3 << 20, 'z'));
}

// Only what differs is listed: the shared edge f -> g is left out. The module-level value N is
// reported, but the function-level L is not, though it changes from 1 to 2. Folders are cut from
// the ids, so p/c.py becomes c.py.
TEST(StaticDiff, CoreDeltaFromPlainTables) {
  using editor::id_hash;
  editor::GraphTables before, after;
  const auto add_edge = [](editor::GraphTables& t, std::string_view a, std::string_view b) {
    // Edges are keyed by a hash of both ends, which has to be built from the same id_hash that the
    // symbols use.
    t.edges.push_back({editor::pair_hash(id_hash(a), id_hash(b)), a, b});
  };
  add_edge(before, "p/a.py::f", "p/b.py::g");
  add_edge(after, "p/a.py::f", "p/b.py::g");
  add_edge(after, "p/a.py::f", "p/c.py::h");
  after.symbols.push_back({id_hash("p/c.py::h"), "p/c.py::h"});
  before.scopes.push_back({"p/k.py::<module>", {{"N", "1"}}});
  before.scopes.push_back({"p/k.py::f#Function", {{"L", "1"}}});
  after.scopes.push_back({"p/k.py::<module>", {{"N", "it's"}}});
  after.scopes.push_back({"p/k.py::f#Function", {{"L", "2"}}});
  const core::Json got = editor::static_diff(before, after, 10);
  EXPECT_EQ(got.dump(), R"({"edges_added":["a.py::f -> c.py::h"],"symbols_added":["c.py::h"],)"
                        R"("values_changed":["k.py::N: '1' -> \"it's\""]})");
  EXPECT_EQ(editor::static_diff(after, after, 10).dump(),
            R"j({"note":"no structural change (edit was within existing bodies)"})j");
}
