// The session's resume texts and files: the context's parts, the run notice's
// place, and the clipped, bounded "recent.json".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "colloquy/session/resume.h"
#include "colloquy/session/turn_loop.h"
#include "core/files.h"
#include "core/tempdir.h"

namespace ss = colloquy::session;

TEST(ResumeContext, NothingToResumeGivesNone) { EXPECT_FALSE(ss::resume_context("", {}).has_value()); }

TEST(ResumeContext, SummaryThenExchangesBetweenTheBanners) {
  // The second exchange has an empty answer. Its "Orvane: " label is still written, and the
  // closing banner follows that label directly, with no blank line in between.
  const auto got = ss::resume_context("S", {{"q1", "a1"}, {"q2", ""}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string(ss::RESUME_OPENING) + std::string(ss::RESUME_SUMMARY_LABEL) + "S\n\n" +
                      std::string(ss::RESUME_EXCHANGES_LABEL) + "User: q1\nOrvane: a1\n\nUser: q2\nOrvane: " +
                      std::string(ss::RESUME_CLOSING));
}

TEST(QuestionPrefix, ResumeContextComesBeforeTheNotice) {
  EXPECT_EQ(ss::question_prefix(std::nullopt, std::nullopt), "");
  const std::string both = ss::question_prefix(std::string("CTX"), std::string("'app.py'"));
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the rest of the notice open.
  EXPECT_EQ(both.rfind("CTX[RUNTIME: the user just ran 'app.py' from the graph", 0), 0u);
  EXPECT_EQ(both.substr(both.size() - 2), "\n\n");
}

TEST(RecentFile, KeepsTheLastSixClippedInTheOneLineLayout) {
  core::TempDir dir("resume");
  // Eight exchanges, q0 to q7, go in one call at a time. Six stay, so q0 and q1 fall out and the
  // list starts at q2.
  for (char i = '0'; i < '8'; ++i) ss::log_resume_exchange(dir.path(), std::string{'q', i}, std::string(3001, 'x'));
  const std::string path = dir.path() + "/recent.json";
  const core::Json list = core::parse_json(core::read_bytes(path));
  ASSERT_EQ(list.size(), ss::RESUME_EXCHANGES);
  EXPECT_EQ(list[0]["q"], "q2");
  EXPECT_EQ(list[5]["a"].get<std::string>().size(), ss::RESUME_TEXT_MAX_CHARS);
  // The raw bytes are compared because parsing would hide the key order and the spaces after
  // colons and commas.
  EXPECT_EQ(core::read_bytes(path).rfind("[{\"q\": \"q2\", \"a\": \"", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RecentFile, UnusableContentReadsAsEmpty) {
  core::TempDir dir("resume");
  EXPECT_TRUE(ss::read_recent(dir.path()).empty());
  // This is valid JSON but an object, not a list, and it reads as empty just as the missing file
  // did.
  core::atomic_write(dir.path() + "/recent.json", "{\"q\": 1}");
  EXPECT_TRUE(ss::read_recent(dir.path()).empty());
  EXPECT_FALSE(ss::read_json_list(dir.path() + "/missing.json").has_value());
}
