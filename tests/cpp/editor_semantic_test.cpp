#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/regex.h"
#include "editor/compilers.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder that is also the temporary directory while it lives.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "editor_semantic_XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directory(tmp());
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // flag tells an unset variable from one set to an empty string, so the destructor can restore
    // either.
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    had_tmpdir_ = old != nullptr;
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  ~Scratch() {
    if (had_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(root_);
  }
  fs::path tmp() const { return root_ / "tmp"; }
  const fs::path& root() const { return root_; }

  // The unnamed stream closes at the end of its statement, so the text is complete before chmod
  // and before a script is run.
  std::string write(const std::string& name, const std::string& text, bool executable = false) const {
    const fs::path p = root_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    if (executable) ::chmod(p.c_str(), 0755);
    return p.string();
  }
  bool tmp_is_empty() const { return fs::is_empty(tmp()); }

 private:
  fs::path root_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Signal 0 only probes. A killed process nobody has reaped still answers it, so the state letter
// is read too: in "12 (sleep) Z 1" it stands two characters after the last ')', and the last one
// counts because the command name may itself contain ')'.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

const editor::CompilerRow& java_row() { return *editor::compiler_row("java"); }

TEST(CompileErrors, TimeLimitKillsTheCompilersChildrenAndRemovesTheClassFolder) {
  Scratch s;
  const std::string pidfile = (s.root() / "pid").string();
  const std::string javac = s.write("bin/javac",
                                    "#!/bin/sh\n"
                                    "sleep 30 >/dev/null 2>&1 &\n"
                                    "echo $! > " + pidfile + "\n"
                                    "wait\n",
                                    true);
  const std::string src = s.write("src/A.java", "class A {}\n");
  const editor::BuildContext ctx{{"-sourcepath", (s.root() / "src").string()}, s.root().string()};
  EXPECT_EQ(editor::compile_errors(javac, java_row(), src, ctx, std::nullopt, 1.0), std::nullopt);
  // A missing or empty pid file reads as 0, which must stop the test here: kill with pid 0 would
  // address the test's own process group.
  const pid_t child = static_cast<pid_t>(std::atol(slurp(pidfile).c_str()));
  ASSERT_GT(child, 0);
  // Waits at most 100 * 20 ms = 2 s, far less than the child's 30 s sleep, so a child that merely
  // ran to its end cannot pass.
  for (int i = 0; i < 100 && !gone(child); ++i) ::usleep(20000);
  EXPECT_TRUE(gone(child));
  EXPECT_TRUE(s.tmp_is_empty());
}

TEST(CompileErrors, JavaClassFolderIsFreshPrivateAndRemoved) {
  Scratch s;
  const std::string seen = (s.root() / "seen").string();
  // Records the -d folder's name and mode, then fails with one error line.
  const std::string javac = s.write("bin/javac",
                                    "#!/bin/sh\n"
                                    "d=$4\n"
                                    "echo \"$(basename \"$d\") $(stat -c %a \"$d\") $1 $2 $3\" > " + seen + "\n"
                                    "echo \"A.java:2: error: bad thing \" >&2\n"
                                    "exit 1\n",
                                    true);
  const std::string src = s.write("src/A.java", "class A {}\n");
  const editor::BuildContext ctx{{"-sourcepath", (s.root() / "src").string()}, s.root().string()};
  const std::optional<editor::ErrorList> got = editor::compile_errors(javac, java_row(), src, ctx);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (editor::ErrorList{{"bad thing", 2}}));
  const std::string record = slurp(seen);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(record.rfind("orvane_jc_", 0), 0u) << record;
  EXPECT_NE(record.find(" 700 -proc:none -nowarn -d\n"), std::string::npos) << record;
  EXPECT_TRUE(s.tmp_is_empty());
}

TEST(DiagErrors, PatternsTakeErrorLinesOnly) {
  const core::Regex gcc(editor::GCC_DIAG), javac(editor::JAVAC_DIAG);
  const std::string cc_out =
      "m.c:3:5: warning: unused\n"
      "m.c:4:1: note: here\n"
      "m.c:12:7: error:   ‘x’ undeclared  \n"
      "h.h:2:1: fatal error: y.h: No such file or directory\n";
  EXPECT_EQ(editor::diag_errors(gcc, cc_out),
            (editor::ErrorList{{"‘x’ undeclared", 12}, {"y.h: No such file or directory", 2}}));
  const std::string java_out =
      "A.java:5: error: cannot find symbol\n"
      "  symbol:   variable q\n"
      "  location: class A\n"
      "A.java:6: warning: [removal] x\n";
  EXPECT_EQ(editor::diag_errors(javac, java_out), (editor::ErrorList{{"cannot find symbol", 5}}));
}

TEST(DiagErrors, LineNumbersReadEveryDecimalDigit) {
  const core::Regex gcc(editor::GCC_DIAG);
  struct Row {
    const char* text;
    std::int64_t line;
  };
  const Row rows[] = {
      {"a:0042:1: error: m", 42},
      {"a:\u0661\u0662:1: error: m", 12},               // Arabic-Indic
      {"a:\U0001D7D9\U0001D7E2:1: error: m", 10},       // mathematical digits, runs side by side
      {"a:99999999999999999999999:1: error: m", INT64_MAX},
  };
  for (const Row& row : rows) {
    const editor::ErrorList got = editor::diag_errors(gcc, row.text);
    ASSERT_EQ(got.size(), 1u) << row.text;
    EXPECT_EQ(got[0].second, row.line) << row.text;
  }
}

}  // namespace
