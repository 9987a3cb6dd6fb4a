/*
 * Checks how files are written and how edits are applied, undone and recorded. The AtomicWrite
 * tests work on real files in a fresh TempDir and compare text, permission bits and the sorted
 * folder listing, so a leftover temporary file fails them. Hooks and callbacks handed to the
 * writer look at the folder midway or throw to force a failure. The EditorWrite tests compare the
 * exact JSON that edits and rollbacks return, along with the files they change, and pin down line
 * splitting and the ledger's text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "editor/apply.h"
#include "editor/ledger.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "editor_write.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Plain joining, unlike fs::path: an empty name gives the folder with a trailing slash.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Sorted because directory iteration has no fixed order. Subfolders are listed by name but not
  // entered.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// The mask keeps the permission, set-id and sticky bits and drops the file type.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(AtomicWrite, FailureBeforeTheRenameKeepsTheOldTextAndNoTemporary) {
  TempDir dir;
  const std::string f = dir / "f.txt";
  put(f, "old text\n");
  std::string seen_tmp;
  EXPECT_THROW(core::atomic_write(f, "new text\n", 0666,
                                  [&](const std::string& tmp) {
                                    seen_tmp = tmp;
                                    // the temporary file is complete, beside the target
                                    EXPECT_EQ(slurp(tmp), "new text\n");
                                    // A rename replaces its target in one step only within one
                                    // file system, hence the same folder.
                                    EXPECT_EQ(fs::path(tmp).parent_path(), fs::path(f).parent_path());
                                    throw core::OSError(ENOSPC, f);
                                  }),
               core::OSError);
  // Shows that the hook ran; an OSError thrown earlier would satisfy EXPECT_THROW too.
  EXPECT_FALSE(seen_tmp.empty());
  EXPECT_EQ(slurp(f), "old text\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"f.txt"});
}

TEST(AtomicWrite, KeepsPermissionBits) {
  TempDir dir;
  for (mode_t mode : {0600u, 0640u, 0755u, 0444u}) {
    const std::string f = dir / "f";
    put(f, "x");
    ASSERT_EQ(::chmod(f.c_str(), mode), 0);
    // Root may write a read-only file, so only other users expect the refusal. Replacing by rename
    // needs write permission on the folder alone, so the refusal has to come from the file's own
    // bits.
    if (mode == 0444u && ::geteuid() != 0) {
      EXPECT_THROW(core::atomic_write(f, "y"), core::OSError);
      EXPECT_EQ(slurp(f), "x");
    } else {
      core::atomic_write(f, "y");
      EXPECT_EQ(slurp(f), "y");
    }
    EXPECT_EQ(mode_of(f), mode);
    fs::remove(f);
  }
}

TEST(AtomicWrite, NewFileFollowsTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back before the checks, which could
  // otherwise leave it changed for later tests.
  const mode_t old = ::umask(027);
  core::atomic_write(dir / "new", "data");
  ::umask(022);
  core::atomic_write(dir / "other", "");
  core::atomic_write(dir / "private", "", 0600);
  ::umask(old);
  // The umask clears bits from the requested mode: 0666 without 027 is 0640, 0666 without 022 is
  // 0644, and 0600 loses nothing to 022.
  EXPECT_EQ(mode_of(dir / "new"), 0640u);
  EXPECT_EQ(mode_of(dir / "other"), 0644u);
  EXPECT_EQ(mode_of(dir / "private"), 0600u);
  // an existing file keeps its bits whatever the mode for new files
  ASSERT_EQ(::chmod((dir / "other").c_str(), 0604), 0);
  core::atomic_write(dir / "other", "again", 0600);
  // 0604 is neither the requested 0600 nor the 0644 a new file got, so it can only come from the
  // existing file.
  EXPECT_EQ(mode_of(dir / "other"), 0604u);
  EXPECT_EQ(slurp(dir / "new"), "data");
}

TEST(AtomicWrite, WritesThroughLinksToTheirTarget) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  put(dir / "sub/real", "old");
  ASSERT_EQ(::chmod((dir / "sub/real").c_str(), 0750), 0);
  fs::create_symlink("sub/real", dir / "hop");   // relative to the link's folder
  fs::create_symlink(dir / "hop", dir / "link");  // a chain of links
  core::atomic_write(dir / "link", "new");
  // Had the rename landed on the name given, a regular file would now stand in place of the link.
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "hop"));
  EXPECT_EQ(slurp(dir / "sub/real"), "new");
  EXPECT_EQ(mode_of(dir / "sub/real"), 0750u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"hop", "link", "sub"}));
  // a dangling link: the write creates its target
  fs::create_symlink("sub/made", dir / "dangling");
  core::atomic_write(dir / "dangling", "made");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(slurp(dir / "sub/made"), "made");
}

TEST(AtomicWrite, FailuresNameThePathGiven) {
  TempDir dir;
  fs::create_directory(dir / "d");
  try {
    core::atomic_write(dir / "d", "x");
    FAIL();
  } catch (const core::OSError& e) {
    EXPECT_EQ(e.err, EISDIR);
    // The error carries the path the caller passed, not that of a temporary file.
    EXPECT_EQ(e.filename, dir / "d");
  }
  try {
    core::atomic_write(dir / "missing/f", "x");
    FAIL();
  } catch (const core::OSError& e) {
    EXPECT_EQ(e.err, ENOENT);
    EXPECT_EQ(e.filename, dir / "missing/f");
  }
  // A link to itself never resolves, so following the chain must end in an error instead of
  // running on.
  fs::create_symlink("loop", dir / "loop");
  EXPECT_THROW(core::atomic_write(dir / "loop", "x"), core::OSError);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"d", "loop"}));
}

TEST(AtomicWrite, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const std::string f = dir / "theirs";
  put(f, "old");
  // Run as root, a replacement file would belong to id 0 unless the owner and group were carried
  // over.
  ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  core::atomic_write(f, "new");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(f), "new");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"theirs"});
}

TEST(AtomicWrite, AFileWithSeveralNamesIsWrittenInPlace) {
  TempDir dir;
  put(dir / "a", "old text");
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  struct stat before {}, after {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &before), 0);
  core::atomic_write(dir / "a", "new");
  ASSERT_EQ(::stat((dir / "a").c_str(), &after), 0);
  // A rename would give "a" a new inode and leave "b" with the old text; the same inode and a link
  // count of 2 show that the shared file itself was rewritten.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(slurp(dir / "a"), "new");
  EXPECT_EQ(slurp(dir / "b"), "new");
  // The hook sees the complete text there too; what it throws keeps the old one.
  EXPECT_THROW(core::atomic_write(dir / "b", "newer", 0666,
                                  [&](const std::string& tmp) {
                                    EXPECT_EQ(slurp(tmp), "newer");
                                    throw core::OSError(ENOSPC, dir / "b");
                                  }),
               core::OSError);
  EXPECT_EQ(slurp(dir / "a"), "new");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "b"}));
}

TEST(AtomicWrite, NoTemporaryFileIsNamedWhileTheTextIsWritten) {
  TempDir dir;
  put(dir / "f", "old");
  std::vector<std::string> seen;
  core::atomic_write_stream(dir / "f", [&](const core::WriteSink& sink) {
    sink("new ");
    // Listed between the two pieces, when only "new " has been handed over.
    seen = dir.names();
    sink("text");
  });
  EXPECT_EQ(slurp(dir / "f"), "new text");
  // A writer killed here leaves nothing in the folder (where the file system
  // has nameless files; /tmp does).
  EXPECT_EQ(seen, std::vector<std::string>{"f"});
  EXPECT_EQ(dir.names(), std::vector<std::string>{"f"});
}

TEST(AtomicWrite, TheFirstWriteIntoAFolderRemovesStaleTemporaries) {
  TempDir dir;
  const pid_t child = ::fork();
  // _exit skips destructors and exit handlers, so the child does not remove the folder it shares
  // with the parent.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a writer that no longer runs
  // The number in the name is the writer's process id. Only the file of the ended child may go:
  // the parent and this process still run, "x" is no process id, and keep.tmp lacks the prefix.
  // Waiting for the child matters, since an unreaped process still counts as existing.
  const std::string dead = ".orvane-" + std::to_string(child) + "-0123456789ab.tmp";
  const std::string live = ".orvane-" + std::to_string(::getppid()) + "-0123456789ab.tmp";
  const std::string mine = ".orvane-" + std::to_string(::getpid()) + "-0123456789ab.tmp";
  for (const std::string& name : {dead, live, mine, std::string(".orvane-x-0123456789ab.tmp"), std::string("keep.tmp")})
    put(dir / name, "left");
  core::atomic_write(dir / "f", "x");
  std::vector<std::string> want = {".orvane-x-0123456789ab.tmp", live, mine, "f", "keep.tmp"};
  // The process ids decide how the names sort, so the order cannot be written out beforehand.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dir.names(), want);
}

TEST(EditorWrite, ApplyBlockWritesThenChecksOnce) {
  TempDir dir;
  const std::string f = dir / "a.py";
  put(f, "a\nb\n");
  int checks = 0;
  const editor::SyntaxCheck check = [&](const std::string& path, const std::optional<std::string>& before) {
    ++checks;
    // The check gets the text from before the edit as an argument, while the file on disk already
    // holds the new text.
    EXPECT_EQ(before, "a\nb\n");
    EXPECT_EQ(slurp(path), "a\nB\n");
    return std::optional<std::string>("ok");
  };
  editor::BlockEdit edit;
  edit.start_line = 2;
  edit.content = "B";
  const core::Json out = editor::apply_block(dir / "", f, edit, check);
  // The replaced line is reported without its line break, though the new content "B" gets one in
  // the file.
  EXPECT_EQ(out.dump(), R"({"replaced":["b"],"at":2,"syntax":"ok"})");
  EXPECT_EQ(slurp(f), "a\nB\n");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.py"});
}

struct LineCase {
  const char* text;
  std::vector<std::string> lines;
  std::vector<std::string> block;
};

TEST(EditorWrite, LineModel) {
  // The two columns differ only in the last line, where block_lines adds a missing "\n", even
  // after U+2029. Literals are split after some escapes because a hex escape takes in every hex
  // digit that follows: "\x0b" and "b" joined would read as one number.
  const LineCase cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {"a\n"}},
      {"a\nb", {"a\n", "b"}, {"a\n", "b\n"}},
      {"a\r\nb\rc", {"a\r\n", "b\r", "c"}, {"a\r\n", "b\r", "c\n"}},
      {"a\x0b" "b\x0c" "c\x1c" "d\x1d" "e\x1e" "f", {"a\x0b", "b\x0c", "c\x1c", "d\x1d", "e\x1e", "f"},
       {"a\x0b", "b\x0c", "c\x1c", "d\x1d", "e\x1e", "f\n"}},
      {"a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9", {"a\xc2\x85", "b\xe2\x80\xa8", "c\xe2\x80\xa9"},
       {"a\xc2\x85", "b\xe2\x80\xa8", "c\xe2\x80\xa9\n"}},
      {"\n\n", {"\n", "\n"}, {"\n", "\n"}},
      {"a\x1f" "b", {"a\x1f" "b"}, {"a\x1f" "b\n"}},  // U+001F is no boundary
  };
  for (const LineCase& c : cases) {
    std::vector<std::string> lines;
    for (std::string_view l : editor::split_lines(c.text)) lines.emplace_back(l);
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(editor::block_lines(c.text), c.block) << c.text;
  }
}

// A target without text stands for a file that was absent before the step, so undoing it deletes
// the path.
editor::SnapshotTarget target(std::optional<std::string> path, std::optional<std::string> text) {
  editor::SnapshotTarget t;
  t.path = std::move(path);
  t.text_before = std::move(text);
  return t;
}

// A stack of snapshots held in C++, counting pops.
class VectorStack : public editor::SnapshotStack {
 public:
  std::vector<editor::SnapshotTarget> items;
  int pops = 0;
  std::size_t size() override { return items.size(); }
  // Depth 0 is the newest item, at the back. The depth must be below size(), or the unsigned
  // subtraction wraps around.
  editor::SnapshotTarget peek(std::size_t depth) override { return items[items.size() - 1 - depth]; }
  editor::SnapshotTarget pop() override {
    ++pops;
    editor::SnapshotTarget t = items.back();
    items.pop_back();
    return t;
  }
};

TEST(EditorWrite, RollbackPopsOnlyWhatItUndoes) {
  TempDir dir;
  put(dir / "a", "now");
  VectorStack stack;
  std::filesystem::create_directory(dir / "folder");
  // The last item is the top of the stack, so the folder is undone first.
  stack.items = {target(dir / "a", "before"), target(std::nullopt, std::nullopt), target(dir / "gone", std::nullopt),
                 target(dir / "folder", std::nullopt)};
  EXPECT_EQ(editor::rollback_steps(stack, 5).dump(), R"({"error":"only 4 step(s) on the snapshot stack"})");
  EXPECT_EQ(editor::rollback_steps(stack, 0).dump(), R"({"error":"steps must be >= 1"})");
  EXPECT_EQ(stack.pops, 0);
  const core::Json failed = editor::rollback_steps(stack, 4);
  EXPECT_EQ(failed["error"], "could not delete " + (dir / "folder") + ": [Errno 21] Is a directory: '" +
                                 (dir / "folder") + "'");
  // The failed step has been popped and the three below it stay, so the next call asks for 3.
  EXPECT_EQ(stack.pops, 1);
  // Restored paths run from newest to oldest, and the step without a path is popped but adds no
  // entry.
  EXPECT_EQ(editor::rollback_steps(stack, 3).dump(),
            "{\"restored\":[\"" + (dir / "gone") + " (already gone)\",\"" + (dir / "a") + "\"]}");
  EXPECT_EQ(slurp(dir / "a"), "before");
}

TEST(EditorWrite, LedgerLayoutAndTruth) {
  core::Json steps = core::Json::array();
  // The two characters are U+00E9 and U+1F600. The second lies beyond 16 bits and is escaped as a
  // surrogate pair: 0xF600 above 0x10000 splits into 0x3D and 0x200, giving d83d and de00.
  steps.push_back({{"path", "\xc3\xa9\xf0\x9f\x98\x80"}, {"put_in", core::Json::array()}, {"n", 1}, {"ts", 0.1}});
  EXPECT_EQ(editor::ledger_text(steps),
            "{\n \"steps\": [\n  {\n   \"path\": \"\\u00e9\\ud83d\\ude00\",\n   \"put_in\": [],\n   \"n\": 1,\n"
            "   \"ts\": 0.1\n  }\n ]\n}");
  // JSON has no form for infinity, so the ledger text must fail rather than hold something
  // unreadable.
  steps[0]["bad"] = std::numeric_limits<double>::infinity();
  EXPECT_THROW(editor::ledger_text(steps), core::ValueError);

  // Emptiness and zero decide, not content: the text "0" and a list holding 0 are both true.
  const std::pair<core::Json, bool> truth[] = {
      {nullptr, false}, {false, false}, {0, false}, {0.0, false}, {"", false}, {core::Json::array(), false},
      {core::Json::object(), false}, {true, true}, {-1, true}, {0.5, true}, {"0", true}, {core::Json::array({0}), true},
  };
  for (const auto& [v, want] : truth) EXPECT_EQ(editor::truthy(v), want) << v.dump();
}

}  // namespace
