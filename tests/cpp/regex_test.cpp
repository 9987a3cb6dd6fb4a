/*
 * Exercises a regex wrapper: searching, substitution, iteration and literal escaping, and the
 * errors for patterns that do not compile and searches that run too long. A pattern is compiled
 * when its object is built, so a bad one throws before any search. Limits are set on a built
 * object and govern its later searches. Subjects are UTF-8 bytes, with characters outside ASCII
 * written as hex escapes.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/regex.h"

TEST(Regex, UnicodeClasses) {
  core::Regex w("^\\w+$");
  EXPECT_TRUE(w.search("\xC3\xA9t\xC3\xA9"));      // été
  EXPECT_TRUE(w.search("\xD0\xB8\xD0\xBC\xD1\x8F"));  // имя
  core::Regex s("\\s");
  // The control character 0x1C and U+0085 count as whitespace, as they do in Python.
  EXPECT_TRUE(s.search("\x1c"));
  EXPECT_TRUE(s.search("\xC2\x85"));
  EXPECT_FALSE(s.search("a"));
}

TEST(Regex, NamedGroupsAndTemplates) {
  core::Regex re("(?P<key>\\w+)=(?P<val>\\w*)");
  core::Match m;
  ASSERT_TRUE(re.search("  a=b ", m));
  EXPECT_EQ(m.group("key"), "a");
  EXPECT_EQ(m.start(), 2u);
  EXPECT_EQ(re.sub("x=1 y=2", "\\g<val>:\\1"), "1:x 2:y");
}

TEST(Regex, EmptyMatchesFollowHostRules) {
  // An empty match right after a non-empty one counts: x gives one dash and the empty match before
  // d another, hence the double dash.
  EXPECT_EQ(core::Regex("x*").sub("abxd", "-"), "-a-b--d-");
}

TEST(Regex, BadPatternIsValueError) {
  EXPECT_THROW(core::Regex("(unclosed"), core::ValueError);
}

TEST(Regex, ManyMatchesOverLargeSubjectStayLinear) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "ab ";
  std::size_t n = 0;
  core::Regex("\\w+").for_each(big, [&](const core::Match&) {
    ++n;
    return true;
  });
  EXPECT_EQ(n, 200000u);
}

TEST(Regex, CompileErrorKeepsTheEnginesMessage) {
  try {
    core::Regex bad("abc(");
    FAIL() << "compiled";
  } catch (const core::RegexCompileError& e) {
    EXPECT_FALSE(e.message().empty());
    EXPECT_EQ(std::string(e.what()), "bad pattern abc(: " + e.message() + " at position " + std::to_string(e.offset()));
    EXPECT_EQ(std::string(e.what()).find("bad pattern"), 0u);
    EXPECT_EQ(e.message().find("bad pattern"), std::string::npos);
  }
}

TEST(Regex, BacktrackingLimitIsItsOwnOutcome) {
  // Nested repeats can split 40 letters in exponentially many ways before failing at the b, so the
  // limit is reached and must raise instead of reporting no match.
  core::Regex slow("(a+)+$");
  const std::string subject = std::string(40, 'a') + "b";
  slow.set_limits(100000, 1000);
  EXPECT_THROW(slow.search(subject), core::RegexLimitError);
  // a pattern that needs little backtracking is untouched by the same limits
  core::Regex fast("a+b");
  fast.set_limits(100000, 1000);
  EXPECT_TRUE(fast.search(subject));
  EXPECT_FALSE(fast.search(std::string(40, 'a')));
}

TEST(Regex, LiteralEscapeMatchesItsTextLiterally) {
  const std::string text = "a.b*(c)[d]{2}?+|^$&~# \t\\-x";
  const std::string escaped = core::escape_literal(text);
  EXPECT_EQ(core::escape_literal("*x"), "\\*x");
  EXPECT_EQ(core::escape_literal("a(b)"), "a\\(b\\)");
  core::Regex re(escaped);
  core::Match m;
  EXPECT_TRUE(re.fullmatch(text, m));
  EXPECT_FALSE(re.search("a-b"));
  EXPECT_EQ(core::escape_literal("plain_words"), "plain_words");
}
