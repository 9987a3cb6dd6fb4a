#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/child_env.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/process.h"

namespace {

namespace fs = std::filesystem;

core::ProcessResult sh(const std::string& script, core::ProcessSpec spec = {}) {
  spec.argv = {"/bin/sh", "-c", script};
  return core::run_process(spec);
}

// Gone, or a zombie waiting for a parent that is not this process.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "process_test_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(RunProcess, StreamsApartAndExitStatus) {
  const core::ProcessResult r = sh("printf out; printf err >&2; exit 3");
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.out_cut || r.err_cut);
}

TEST(RunProcess, SignalEndsAsMinusItsNumber) {
  EXPECT_EQ(sh("kill -TERM $$").exit_code, -SIGTERM);
}

TEST(RunProcess, StartFailuresRaiseOSError) {
  struct Row {
    std::vector<std::string> argv;
    std::string cwd;
    int err;
  };
  const Row rows[] = {
      {{"/nonexistent/program"}, "", ENOENT},
      {{"/bin/sh", "-c", "true"}, "/nonexistent/folder", ENOENT},
      {{"/dev/null"}, "", EACCES},
  };
  for (const Row& row : rows) {
    core::ProcessSpec spec;
    spec.argv = row.argv;
    spec.cwd = row.cwd;
    try {
      core::run_process(spec);
      ADD_FAILURE() << row.argv[0] << " started";
    } catch (const core::OSError& e) {
      EXPECT_EQ(e.err, row.err) << row.argv[0];
    }
  }
}

TEST(RunProcess, WorkingDirectoryAndOwnGroup) {
  TempFolder dir;
  core::ProcessSpec spec;
  spec.cwd = dir.path().string();
  // ps-free: the shell's process group id is its own pid.
  const core::ProcessResult r = sh("pwd; [ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && echo leader", spec);
  EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\nleader\n");
}

TEST(RunProcess, EnvironmentIsExactlyTheOneGiven) {
  core::ProcessSpec spec;
  spec.argv = {"/usr/bin/env"};
  spec.env = std::vector<std::string>{"ONE=1", "TWO=a b"};
  EXPECT_EQ(core::run_process(spec).out, "ONE=1\nTWO=a b\n");
}

TEST(RunProcess, EnvironmentWithoutDropsOnlyTheNamed) {
  ::setenv("PROCESS_TEST_KEEP", "k", 1);
  ::setenv("PROCESS_TEST_DROP", "d", 1);
  ::setenv("PROCESS_TEST_DROP_TOO", "d", 1);
  const std::vector<std::string> env = core::environment_without({"PROCESS_TEST_DROP", "PROCESS_TEST_DROP_TOO"});
  auto has = [&](const std::string& entry) {
    for (const std::string& e : env)
      if (e == entry) return true;
    return false;
  };
  EXPECT_TRUE(has("PROCESS_TEST_KEEP=k"));
  EXPECT_FALSE(has("PROCESS_TEST_DROP=d"));
  EXPECT_FALSE(has("PROCESS_TEST_DROP_TOO=d"));
  core::ProcessSpec spec;
  spec.env = env;
  EXPECT_EQ(sh("echo \"${PROCESS_TEST_KEEP-}${PROCESS_TEST_DROP-}\"", spec).out, "k\n");
  ::unsetenv("PROCESS_TEST_KEEP");
  ::unsetenv("PROCESS_TEST_DROP");
  ::unsetenv("PROCESS_TEST_DROP_TOO");
}

TEST(RunProcess, EachStreamIsCutAtItsCapAndReadToTheEnd) {
  core::ProcessSpec spec;
  spec.stream_cap = 1000;
  // 64 MiB on stdout, 10 bytes on stderr: the child is not blocked by a full
  // pipe, and finishes.
  const core::ProcessResult r = sh("head -c 67108864 /dev/zero; printf 0123456789 >&2; echo done >&2", spec);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_TRUE(r.out_cut);
  EXPECT_EQ(r.err, "0123456789done\n");
  EXPECT_FALSE(r.err_cut);
}

TEST(RunProcess, KeepTailKeepsTheLastBytesOfEachStream) {
  core::ProcessSpec spec;
  spec.stream_cap = 1000;
  spec.keep_tail = true;
  // 64 MiB then a marker on stdout; a short stderr stays whole.
  const core::ProcessResult r = sh("head -c 67108864 /dev/zero; printf END; printf 0123456789 >&2", spec);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.out.size(), 1000u);
  EXPECT_EQ(r.out.substr(997), "END");
  EXPECT_EQ(r.out.substr(0, 997), std::string(997, '\0'));
  EXPECT_TRUE(r.out_cut);
  EXPECT_EQ(r.err, "0123456789");
  EXPECT_FALSE(r.err_cut);
}

TEST(RunProcess, TimeoutKillsTheWholeGroup) {
  core::ProcessSpec spec;
  spec.timeout_seconds = 1;
  // The grandchild sleeps with the pipes closed, so only the group kill can
  // end it.
  const core::ProcessResult r = sh("sleep 30 >/dev/null 2>&1 & echo $!; wait", spec);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -SIGKILL);
  const pid_t grandchild = static_cast<pid_t>(std::atol(r.out.c_str()));
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 100 && !gone(grandchild); ++i) ::usleep(20000);
  EXPECT_TRUE(gone(grandchild));
}

TEST(RunProcess, WaitsForTheChildAfterItsStreamsClose) {
  // The child closes both streams, then runs on briefly: its exit status is
  // still the one reported.
  const core::ProcessResult r = sh("exec >/dev/null 2>&1; sleep 0.2; exit 7");
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_FALSE(r.timed_out);
}

TEST(RunProcess, ChildGetsNoExtraDescriptorsAndDefaultSignals) {
  const int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(fd, 3);
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  const core::ProcessResult r =
      sh("[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo leaked; grep -E '^SigIgn' /proc/$$/status");
  ::signal(SIGPIPE, old);
  ::close(fd);
  EXPECT_EQ(r.out.find("leaked"), std::string::npos);
  // The caller's ignored SIGPIPE is back to its default in the child.
  const std::size_t tab = r.out.find('\t');
  ASSERT_NE(tab, std::string::npos) << r.out;
  const unsigned long long ignored = std::strtoull(r.out.c_str() + tab + 1, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.out;
}

TEST(RunProcess, NullStdinReadsEmpty) {
  core::ProcessSpec spec;
  spec.null_stdin = true;
  spec.argv = {"/bin/cat"};
  const core::ProcessResult r = core::run_process(spec);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(RunProcess, AnyLimitIsClampedBeforeTheClockArithmetic) {
  // Each is far past what the clock can count; the child ends at once and
  // its status is reported, as with no limit.
  for (double limit : {1e40, 9.223372036854775807e18, 1e300, HUGE_VAL, 2147483648.0}) {
    core::ProcessSpec spec;
    spec.timeout_seconds = limit;
    spec.drain_seconds = limit;
    const core::ProcessResult r = sh("exit 4", spec);
    EXPECT_FALSE(r.timed_out) << limit;
    EXPECT_EQ(r.exit_code, 4) << limit;
  }
}

TEST(RunProcess, NothingTheChildStartedOutlivesTheCall) {
  // A job in a session of its own, and a double fork: both reparented away
  // from the shell before it exits, neither holding the streams.
  const core::ProcessResult r =
      sh("setsid sleep 30 >/dev/null 2>&1 </dev/null & echo $!; (sleep 30 >/dev/null 2>&1 & echo $!)");
  EXPECT_EQ(r.exit_code, 0);
  const std::size_t line = r.out.find('\n');
  ASSERT_NE(line, std::string::npos) << r.out;
  for (const pid_t pid : {static_cast<pid_t>(std::atol(r.out.c_str())),
                          static_cast<pid_t>(std::atol(r.out.c_str() + line + 1))}) {
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

TEST(ChildEnvironment, PythonPathLosesOnlyTheEngineFolder) {
  const std::string engine = core::engine_module_folder();
  ASSERT_FALSE(engine.empty());
  using R = std::optional<std::string>;
  EXPECT_EQ(core::pythonpath_without(engine, engine, "/"), std::nullopt);
  EXPECT_EQ(core::pythonpath_without("/a:" + engine + "/:/b", engine, "/"), R("/a:/b"));
  EXPECT_EQ(core::pythonpath_without("/a::/b", engine, "/"), R("/a::/b"));  // "" is the child's own folder
  EXPECT_EQ(core::pythonpath_without(".", engine, engine), std::nullopt);   // ... unless that is ours
  const std::string parent = core::paths::parent(engine);
  EXPECT_EQ(core::pythonpath_without(core::paths::name(engine) + ":x", engine, parent), R("x"));
  EXPECT_EQ(core::pythonpath_without("x:y", "", "/"), R("x:y"));
}

}  // namespace
