#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/regex.h"

TEST(Regex, UnicodeClasses) {
  core::Regex w("^\\w+$");
  EXPECT_TRUE(w.search("\xC3\xA9t\xC3\xA9"));      // été
  EXPECT_TRUE(w.search("\xD0\xB8\xD0\xBC\xD1\x8F"));  // имя
  core::Regex s("\\s");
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
