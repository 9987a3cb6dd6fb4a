/*
 * Checks how shell commands are confined, run and reported: link resolution, the search path,
 * trimming long output, and starting and killing processes. The path tests build real links in a
 * Folder and compare resolved strings, and the output tests work on plain text. The process tests
 * start real programs through run_killable or directly through core::run_process, and look at
 * their output, errors and time spent.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "colloquy/tools/restricted.h"
#include "colloquy/tools/shell.h"
#include "core/errors.h"
#include "core/process.h"

namespace t = colloquy::tools;
namespace fs = std::filesystem;

namespace {

// Owns a fresh temporary directory for one test and deletes it at the end of the scope. Keep it as
// a local and do not copy it, since each copy would delete the same directory.
class Folder {
 public:
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "colloquy_shell_XXXXXX").string();
    // mkdtemp writes the final name into the buffer, hence the mutable string. canonical removes
    // links from the temporary path itself; otherwise the resolved results would not match path().
    path_ = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string str(const std::string& name = "") const { return name.empty() ? path_.string() : (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(ResolveReal, FollowsLinksAndKeepsMissingComponents) {
  Folder dir;
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink("sub", dir.path() / "s");
  fs::create_symlink(dir.str("sub"), dir.path() / "abs");
  // The target is read from the link's own directory, sub, and leads to sub/missing, which does
  // not exist.
  fs::create_symlink("../sub/missing", dir.path() / "sub" / "m");
  const std::string root = dir.str();
  // "s" becomes "sub", the missing "x" is kept, and ".." then removes it, leaving "sub/y".
  EXPECT_EQ(t::resolve_real(root + "/s/x/../y"), root + "/sub/y");
  EXPECT_EQ(t::resolve_real(root + "/abs/./m/z"), root + "/sub/missing/z");
  EXPECT_EQ(t::resolve_real(root + "/s/../../.."), fs::path(root).parent_path().parent_path().string());
  EXPECT_EQ(t::resolve_real("/../.."), "/");
  // The explicit length keeps the zero byte in the string; without it the path would end at "/a".
  EXPECT_THROW(t::resolve_real(std::string("/a\0b", 4)), core::ValueError);
}

TEST(ResolveReal, MoreThanFortyLinksCountAsOutside) {
  Folder dir;
  // A chain of exactly 40 links resolves; one more link is past the limit.
  fs::create_directory(dir.path() / "end");
  std::string next = "end";
  // l0 points to "end" and each later link to the one before, so l39 passes 40 links and l40
  // passes 41.
  for (int i = 0; i <= t::MAX_LINKS; ++i) {
    const std::string name = "l" + std::to_string(i);
    fs::create_symlink(next, dir.path() / name);
    next = name;
  }
  EXPECT_EQ(t::resolve_real(dir.str("l39")), dir.str("end"));
  EXPECT_EQ(t::resolve_real(dir.str("l40")), std::nullopt);
  // The link leads back through itself, so each step adds another link until the limit ends the
  // walk.
  fs::create_symlink("self/x", dir.path() / "self");
  EXPECT_EQ(t::resolve_real(dir.str("self")), std::nullopt);
}

TEST(RestrictedSearchPath, KeepsOnlyAbsoluteEntries) {
  EXPECT_EQ(t::restricted_search_path(std::nullopt), "/usr/bin:/bin");
  // The dot, the empty entry and "bin" all depend on the working directory and are dropped. When
  // nothing is left, as in the next case, the default path is used.
  EXPECT_EQ(t::restricted_search_path(std::string(".::bin:/opt/x:/usr/bin")), "/opt/x:/usr/bin");
  EXPECT_EQ(t::restricted_search_path(std::string(".:rel")), "/usr/bin:/bin");
}

TEST(ShellTail, CostsCountEscapesAndCharacters) {
  EXPECT_EQ(t::serialized_length("ab"), 2u);
  EXPECT_EQ(t::serialized_length("a\n\t\"\\"), 9u);
  EXPECT_EQ(t::serialized_length(std::string("\x01", 1)), 6u);
  EXPECT_EQ(t::serialized_length("\xC3\xA9\xF0\x9F\x98\x80"), 2u);  // two characters
}

TEST(ShellTail, StartsAtACharacterAndALineWhenOneIsNear) {
  EXPECT_EQ(t::tail_start("abcdef", 10), 0u);
  EXPECT_EQ(t::tail_start("abcdef", 2), 4u);
  const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9";
  // The budget counts characters while the result is a byte offset: two accented letters take four
  // of the six bytes, so the tail starts at 2.
  EXPECT_EQ(t::tail_start(accents, 2), 2u);  // never inside a character
  EXPECT_EQ(t::tail_start("first line\nsecond\nlast\n", 14), 18u);  // "last\n" whole, not "ond\nlast\n"
  const std::string long_line(5000, 'x');
  // "end" costs 3 and the line break 2, which leaves 3995 of the 5000 letters, so the start is
  // 5000 - 3995 = 1005. Moving on to the next line would throw away nearly the whole tail.
  EXPECT_EQ(t::tail_start(long_line + "\nend", 4000), 1005u);  // no line start near: the cut stands
}

TEST(ShellTail, SharesGiveWhatOneStreamLeavesToTheOther) {
  // The second stream needs only 10, so the first gets the other 40. When both want more than
  // half, an odd budget gives its extra unit to the second: 51 becomes 25 and 26.
  EXPECT_EQ(t::tail_shares(100, 10, 50), (std::pair<std::size_t, std::size_t>{40, 10}));
  EXPECT_EQ(t::tail_shares(10, 100, 50), (std::pair<std::size_t, std::size_t>{10, 40}));
  EXPECT_EQ(t::tail_shares(100, 100, 51), (std::pair<std::size_t, std::size_t>{25, 26}));
}

TEST(RunKillable, LooksTheProgramUpAndKeepsTheWordAsArgv0) {
  Folder dir;
  // The shell names itself by argv[0].
  const t::KillableRun run = t::run_killable({"sh", "-c", "echo \"$0\""}, dir.str(), 5, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(run.stdout_text, "sh\n");
  try {
    t::run_killable({"sh"}, dir.str(), 5, {"PATH=relative"});
    ADD_FAILURE() << "a relative PATH entry was searched";
  } catch (const core::OSError& e) {
    EXPECT_EQ(t::os_error_text(e), "[Errno 2] No such file or directory: 'sh'");
  }
}

TEST(RunKillable, NamesTheWorkingDirectoryThatFailed) {
  Folder dir;
  std::ofstream(dir.path() / "file") << "x";
  // One path is missing and the other is a file. In both cases the error has to name the
  // directory, not the program, which exists.
  for (const std::string& cwd : {dir.str("missing"), dir.str("file")}) {
    try {
      t::run_killable({"/bin/true"}, cwd, 5, {});
      ADD_FAILURE() << cwd;
    } catch (const core::OSError& e) {
      EXPECT_EQ(e.filename, cwd);
    }
  }
}

TEST(RunProcess, DrainAfterTheKillIsBounded) {
  // A descendant in a session of its own escapes the group kill and keeps
  // the pipes open: the drain gives up after its bound instead of waiting
  // for the escapee's 30 seconds.
  Folder dir;
  core::ProcessSpec spec;
  // setsid moves the inner shell out of the process group. exec keeps its process id, so the
  // number written to the file is that of the sleep itself. The outer sleep keeps the command
  // running past the timeout.
  spec.argv = {"/bin/sh", "-c", "setsid sh -c 'echo $$ > escapee; exec sleep 30' & sleep 30"};
  spec.cwd = dir.str();
  spec.timeout_seconds = 0.5;
  spec.drain_seconds = 0.3;
  spec.new_session = true;
  const auto start = std::chrono::steady_clock::now();
  const core::ProcessResult r = core::run_process(spec);
  const auto spent = std::chrono::steady_clock::now() - start;
  pid_t escapee = 0;
  std::ifstream(dir.path() / "escapee") >> escapee;
  // The escapee is ended before the checks so that it does not outlive the test. The test for a
  // positive id matters because kill with 0 would signal the test's own process group.
  if (escapee > 0) ::kill(escapee, SIGKILL);
  EXPECT_TRUE(r.timed_out);
  // A negative code gives the signal that ended the process, here 9 for SIGKILL.
  EXPECT_EQ(r.exit_code, -9);
  EXPECT_GT(escapee, 0);
  EXPECT_LT(spent, std::chrono::seconds(20));
}

TEST(RunProcess, ProgramIsExecutedWithArgvAsGiven) {
  core::ProcessSpec spec;
  spec.program = "/bin/sh";
  // The program to execute and argv[0] are separate, so the shell prints "named" as its own name.
  spec.argv = {"named", "-c", "echo \"$0\""};
  EXPECT_EQ(core::run_process(spec).out, "named\n");
}

TEST(RunKillable, ArgvOfTheWordsAndEnvironmentNames) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(t::killable_argv({"ls", "-l"}, false), Words({"ls", "-l"}));
  // With the shell the first word is its command line, the rest its arguments.
  EXPECT_EQ(t::killable_argv({"echo $0", "x"}, true), Words({std::string(t::DEFAULT_SHELL), "-c", "echo $0", "x"}));
  EXPECT_EQ(t::checked_env_name("PATH"), "PATH");
  // An environment entry is NAME=value, so an equals sign inside the name would move the split,
  // and an empty name would leave nothing before it.
  for (const char* bad : {"", "A=B", "="}) EXPECT_THROW(t::checked_env_name(bad), core::ValueError) << bad;
}

}  // namespace
