// The map upkeep's core: the signature text, relative keys, the change
// sweep's rules and the first-generation walk's decisions over fake walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "colloquy/settings/json_tree.h"
#include "colloquy/upkeep/cache_files.h"
#include "colloquy/upkeep/cache_pass.h"
#include "colloquy/upkeep/cache_rules.h"
#include "colloquy/upkeep/generation2.h"
#include "colloquy/upkeep/later_write.h"
#include "colloquy/upkeep/refresh.h"
#include "colloquy/upkeep/reindex.h"
#include "colloquy/upkeep/sweep.h"
#include "core/errors.h"
#include "core/hash.h"
#include "core/tempdir.h"
#include "terrain2/assemble/inventory.h"

namespace up = colloquy::upkeep;

namespace {

// A walk over given paths beside a recorded table.
template <class Base = up::PassTables>
class FakeWalkOver : public Base {
 public:
  // The table is keyed by the full path as walked, while analyze gets the relative name beside it.
  // Paths may repeat or name files that are not on disk, and several tests rely on both.
  FakeWalkOver(std::vector<std::string> paths, std::map<std::string, up::StatPair> table)
      : paths_(std::move(paths)), table_(std::move(table)) {}

  // Steps current_ forward, and the other methods answer for that path. At the end it returns
  // false and leaves current_ on the last path, so a later question about the current file must
  // come after a revisit.
  bool next() override {
    if (at_ >= paths_.size()) return false;
    current_ = paths_[at_++];
    return true;
  }
  const std::string& path() const override { return current_; }
  // Goes back to the nth walked path without moving at_, so a pass can finish its walk first and
  // decide on the files afterwards. An index past the end throws std::out_of_range.
  void revisit(std::size_t n) override { current_ = paths_.at(n); }
  void will_analyze(const std::vector<std::size_t>& changed) override { ahead = changed; }
  // Holds the pass to an order: changes are reported while the walk is still going, before
  // will_analyze hands over the whole list. Once ahead has entries, a further report fails the
  // test.
  void found_changed(std::size_t n) override {
    EXPECT_TRUE(ahead.empty()) << "found during the walk, before will_analyze";
    found.push_back(n);
  }
  // An empty result means the file has no row, which is a different answer from a row whose time
  // or size is out of date.
  std::optional<up::StatPair> recorded() const override {
    auto it = table_.find(current_);
    if (it == table_.end()) return std::nullopt;
    return it->second;
  }
  // Counts rows whether or not their paths were walked. It is how this fake shows that the table
  // holds a file the walk did not meet, such as one walked path beside two rows.
  std::size_t recorded_count() const override { return table_.size(); }
  // Storing the pair under current_ is what lets a second visit to the same path find it up to
  // date. A ".py" name also gains a record, so README stays without one and is listed among the
  // other files.
  void analyze(up::StatPair pair, const std::string& rel) override {
    analyzed.push_back(rel);
    table_[current_] = pair;
    if (rel.ends_with(".py")) records.insert(current_);
  }
  bool has_record() const override { return records.count(current_) > 0; }
  void list_code() override { code.push_back(current_); }
  void list_other(const std::string& rel) override { other.push_back(rel); }
  // Sets a flag and removes no rows, so a test sees whether the pass got as far as this step.
  void forget_unwalked() override { forgot = true; }

  // Open to the tests because a file whose row already matches is not analyzed, and so would gain
  // no record here. Such a file has to be seeded by hand.
  std::set<std::string> records;
  std::vector<std::string> analyzed, code, other;
  // Both hold positions in the walk, not paths, so a path walked twice appears under two numbers.
  std::vector<std::size_t> ahead, found;
  bool forgot = false;

 private:
  std::vector<std::string> paths_;
  std::map<std::string, up::StatPair> table_;
  std::size_t at_ = 0;

 protected:
  // Protected rather than private because SecondFakeWalk looks up its own state under the same
  // current path.
  std::string current_;
};

using FakeWalk = FakeWalkOver<>;

// The same walk beside the second generation's own table.
class SecondFakeWalk : public FakeWalkOver<up::SecondPassTables> {
 public:
  // In the last initializer the outer name is the member and the inner one is the parameter, so
  // the argument is moved into the public field of the same name.
  SecondFakeWalk(std::vector<std::string> paths, std::map<std::string, up::StatPair> table,
                 std::map<std::string, up::StatPair> state)
      : FakeWalkOver(std::move(paths), std::move(table)), state(std::move(state)) {}
  // Asks the state and not table_, so one file can be up to date for the first generation and
  // still count as changed for the second.
  std::optional<up::StatPair> recorded_for_state() const override {
    auto it = state.find(current_);
    if (it == state.end()) return std::nullopt;
    return it->second;
  }
  // Brings the state up to date along with noting the path, so the same file would compare equal
  // on a later visit.
  void mark_changed(up::StatPair pair) override {
    changed.push_back(current_);
    state[current_] = pair;
  }

  std::map<std::string, up::StatPair> state;
  std::vector<std::string> changed;
};

// A file that cannot be opened reads as empty text, so the comparisons below use text that is not
// empty.
std::string read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The directory must exist already, since an ofstream creates none. The stream is a temporary that
// closes at the end of its statement, so the bytes are written out before a caller takes the
// file's status.
std::string write(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(UpkeepSignature, DigestOfSortedLines) {
  EXPECT_EQ(up::signature_digest({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The lines go in as b, a and are hashed as a, b, so the order of a walk does not alter the
  // digest. A newline stands between lines and none follows the last.
  EXPECT_EQ(up::signature_digest({"b:2:3", "a:1:2"}), core::sha1_hex("a:1:2\nb:2:3"));
  // The line is path, time, size. A time before the epoch keeps its minus sign.
  EXPECT_EQ(up::signature_line("pkg/a.py", {-5, 12}), "pkg/a.py:-5:12");
}

TEST(UpkeepSignature, RelativeKeys) {
  EXPECT_EQ(up::relative_key("/r/pkg/a.py", "/r"), "pkg/a.py");
  // A path equal to the root has no remainder to name, so the key is a dot and not an empty
  // string.
  EXPECT_EQ(up::relative_key("/r/a.py", "/r/a.py"), ".");
  // A path outside the root falls back to its file name instead of climbing out with "..".
  EXPECT_EQ(up::relative_key("/elsewhere/b.py", "/r"), "b.py");
}

TEST(UpkeepSweep, StatusAndVanishing) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  // The real status is taken from disk, so a table built from it matches exactly and each case
  // below can differ in one respect.
  const up::StatPair now = up::stat_pair(a);
  EXPECT_EQ(now.size, 6);
  EXPECT_THROW(up::stat_pair(dir.path() + "/gone"), core::OSError);

  FakeWalk same({a}, {{a, now}});
  EXPECT_FALSE(up::signatures_moved(same));
  // The size is the same and the time is one nanosecond off, which must already count as moved.
  FakeWalk changed({a}, {{a, {now.mtime_ns + 1, now.size}}});
  EXPECT_TRUE(up::signatures_moved(changed));
  FakeWalk unrecorded({a}, {});
  EXPECT_TRUE(up::signatures_moved(unrecorded));
  // Both paths have rows, so the counts agree and the missing file alone makes the difference. The
  // sweep must answer true here and not let the OSError of stat_pair through.
  FakeWalk vanished({a, dir.path() + "/gone"}, {{a, now}, {dir.path() + "/gone", now}});
  EXPECT_TRUE(up::signatures_moved(vanished));
  // The walked file matches its row. What gives the move away is the row left over for a path that
  // was not walked.
  FakeWalk unwalked({a}, {{a, now}, {dir.path() + "/old.py", now}});
  EXPECT_TRUE(up::signatures_moved(unwalked));
  // Unlike the sweep, the signature has no answer to give for a file that is listed but gone, so
  // the error reaches the caller.
  FakeWalk listed({a, dir.path() + "/gone"}, {});
  EXPECT_THROW(up::project_signature(dir.path(), listed), core::OSError);
}

TEST(UpkeepPass, AnalyzesOnlyChangedFilesAndListsEach) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  const std::string b = write(dir.path(), "b.py", "y = 2\n");
  const std::string readme = write(dir.path(), "README", "hi\n");
  // Only a has a row, and it matches the disk. b.py and README have none, so they count as
  // changed.
  FakeWalk pass({a, b, readme}, {{a, up::stat_pair(a)}});
  pass.records.insert(a);
  up::walk_pass(dir.path(), pass);
  EXPECT_EQ(pass.analyzed, (std::vector<std::string>{"b.py", "README"}));
  // a is listed although it was not analyzed, because the listing covers the whole walk and keeps
  // its order. Code files are noted by full path, the others by relative name.
  EXPECT_EQ(pass.code, (std::vector<std::string>{a, b}));
  EXPECT_EQ(pass.other, (std::vector<std::string>{"README"}));
  EXPECT_TRUE(pass.forgot);
}

TEST(UpkeepPass, AFileWalkedTwiceIsAnalyzedOnce) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  FakeWalk pass({a, a}, {});
  up::walk_pass(dir.path(), pass);
  // Both visits look changed during the walk, since nothing has been analyzed by then. The first
  // analysis stores the pair, the second visit compares equal to it and is skipped, yet the file
  // is listed twice.
  EXPECT_EQ(pass.ahead, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(pass.found, pass.ahead);
  EXPECT_EQ(pass.analyzed, std::vector<std::string>{"a.py"});
  EXPECT_EQ(pass.code, (std::vector<std::string>{a, a}));
}

TEST(UpkeepPass, AnUnreadableStatusEndsThePassAfterTheFilesBeforeIt) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  const std::string b = write(dir.path(), "b.py", "y = 2\n");
  FakeWalk pass({a, dir.path() + "/gone.py", b}, {});
  // The walk stops at the missing file, so b at position 2 is not reached. The changes found up to
  // that point are still analyzed and listed before the error goes on to the caller.
  EXPECT_THROW(up::walk_pass(dir.path(), pass), core::OSError);
  EXPECT_EQ(pass.ahead, std::vector<std::size_t>{0});
  EXPECT_EQ(pass.found, std::vector<std::size_t>{0});
  EXPECT_EQ(pass.analyzed, std::vector<std::string>{"a.py"});
  EXPECT_EQ(pass.code, std::vector<std::string>{a});
  // After a walk cut short, b would pass for a file that no longer exists, so the step that
  // forgets unwalked files must not run.
  EXPECT_FALSE(pass.forgot);
}

TEST(UpkeepPass, FilesClassifiedAheadAreTheAnalyzersOutcomes) {
  core::TempDir dir("upkeep");
  std::vector<std::string> paths;
  // These take positions 0 to 11, which puts README at 12 and bad.py at 13. Those two are there so
  // that more than well-formed Python is compared.
  for (int i = 0; i < 12; ++i)
    paths.push_back(write(dir.path(), "m" + std::to_string(i) + ".py",
                          "def f" + std::to_string(i) + "(x):\n    return g(x)\n"));
  paths.push_back(write(dir.path(), "README", "hi\n"));
  paths.push_back(write(dir.path(), "bad.py", "def (:\n"));
  // Eleven of the fourteen positions, leaving out 1, 4 and 6, so that asking for an unlisted one
  // can be tested.
  const std::vector<std::size_t> changed{0, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13};
  auto ahead = up::ClassifiedAhead::start(paths, changed, dir.path(), 4);
  ASSERT_NE(ahead, nullptr);
  EXPECT_FALSE(ahead->take(1).has_value());  // not among the changed
  for (std::size_t n : changed) {
    // Outcomes are asked for by walk position, whatever order they were made in, and each can be
    // taken once.
    const auto out = ahead->take(n);
    ASSERT_TRUE(out.has_value()) << n;
    // The same analysis called directly is the yardstick: working ahead may change when a result
    // is made, but not its status or payload.
    const auto want = terrain2::filepass::classify_and_analyze(paths[n], dir.path());
    EXPECT_EQ(out->status, want.status) << paths[n];
    EXPECT_EQ(out->payload, want.payload) << paths[n];
  }
  EXPECT_FALSE(ahead->take(0).has_value());  // taken already
  // One changed file, or a last argument of 1, gives no object at all, so a caller has to be ready
  // for null and analyze the files itself.
  EXPECT_EQ(up::ClassifiedAhead::start(paths, {3}, dir.path(), 4), nullptr);
  EXPECT_EQ(up::ClassifiedAhead::start(paths, changed, dir.path(), 1), nullptr);

  // One file alone on a worker of its own: it, and only it.
  if (terrain2::assemble::analyzer_threads() < 2) return;
  // Position 2 is a well-formed module and 13 the one that does not parse.
  for (const std::size_t n : {std::size_t{2}, std::size_t{13}}) {
    auto one = up::ClassifiedAhead::start_one(paths, n, dir.path());
    ASSERT_NE(one, nullptr);
    // Asks for a position other than the one started: 3 when n is 2, and 2 when n is 13.
    EXPECT_FALSE(one->take(n == 2 ? 3 : 2).has_value());
    const auto out = one->take(n);
    ASSERT_TRUE(out.has_value());
    const auto want = terrain2::filepass::classify_and_analyze(paths[n], dir.path());
    EXPECT_EQ(out->status, want.status);
    EXPECT_EQ(out->payload, want.payload);
  }
}

// The order the records classified ahead are made in: files with a grammar
// largest first, then the others, walk order among equals; a file gone
// weighs nothing.
TEST(UpkeepPass, LikelyFinishOrderIsLargestAnalyzedFirst) {
  core::TempDir dir("upkeep");
  const std::vector<std::string> paths{write(dir.path(), "small.py", "x = 1\n"),
                                       write(dir.path(), "notes.txt", std::string(5000, 'n')),
                                       write(dir.path(), "big.py", "y = '" + std::string(3000, 'y') + "'\n"),
                                       write(dir.path(), "twin.py", "x = 2\n"),
                                       dir.path() + "/gone.py",
                                       write(dir.path(), "mid.js", "let z = '" + std::string(500, 'z') + "';\n")};
  // big.py has 3007 bytes, mid.js 512, small.py and twin.py 6 each, which gives 2, 5, 0, 3.
  // notes.txt comes after them in spite of its 5000 bytes, having no grammar, and the missing file
  // is last.
  EXPECT_EQ(up::likely_finish_order(paths, {0, 1, 2, 3, 4, 5}), (std::vector<std::size_t>{2, 5, 0, 3, 1, 4}));
  // The two equal files come out as 0, 3 although they were given as 3, 0, so ties follow the
  // position in the walk and not the order of the argument.
  EXPECT_EQ(up::likely_finish_order(paths, {4, 3, 0}), (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_TRUE(up::likely_finish_order(paths, {}).empty());
}

// The walk's statuses are what a stat of each yielded path gives, links
// followed; its skipped directories are find_skipped_dirs's.
TEST(UpkeepPass, TheWalksStatusesAndSkippedDirectories) {
  namespace fs = std::filesystem;
  namespace fp = terrain2::filepass;
  core::TempDir dir("upkeep");
  const std::string root = dir.path();
  write(root, "a.py", "x = 1\n");
  fs::create_directories(root + "/pkg/node_modules");
  // The capital G checks that the skip list, which says ".git", is matched without regard to case.
  fs::create_directories(root + "/pkg/sub/.Git");
  write(root + "/pkg", "b.py", "y = 22\n");
  write(root + "/pkg/node_modules", "m.js", "var a;\n");
  // A link to a file is walked like a file, and its status must be that of the seven-byte target
  // and not of the link.
  fs::create_symlink(root + "/pkg/b.py", root + "/b_link.py");
  // A link to a directory is judged by its own name, so it is reported as pkg/sub/build and not
  // under the name of what it points to.
  fs::create_symlink(root + "/pkg/node_modules", root + "/pkg/sub/build");
  // A link to nothing must not come out as a file: stat_pair in the loop below would throw on it.
  fs::create_symlink(root + "/gone.py", root + "/dangling.py");
  const std::vector<std::string> skip{"node_modules", ".git", "build"};

  fp::FileWalk walk(root, skip);
  // Has to be asked for before the first entry is taken. The second walk below leaves it out, and
  // its entries carry zeros.
  walk.take_statuses();
  std::vector<std::string> files;
  while (auto e = walk.next_entry()) {
    if (e->kind != fp::Found::File) continue;
    files.push_back(e->path);
    const up::StatPair want = up::stat_pair(e->path);
    EXPECT_EQ(e->status.error, 0) << e->path;
    EXPECT_EQ(e->status.mtime_ns, want.mtime_ns) << e->path;
    EXPECT_EQ(e->status.size, want.size) << e->path;
  }
  EXPECT_EQ(files, fp::list_files(root, skip));
  // Directories are met in walk order, so a copy is sorted before it is compared.
  std::vector<std::string> met = walk.skipped_dirs();
  std::sort(met.begin(), met.end());
  EXPECT_EQ(met, terrain2::assemble::find_skipped_dirs(root, skip));
  // The written-out list stands beside the comparison with find_skipped_dirs, so a mistake shared
  // by both would still show. Paths are relative to the root and keep their spelling.
  EXPECT_EQ(met, (std::vector<std::string>{"pkg/node_modules", "pkg/sub/.Git", "pkg/sub/build"}));
  EXPECT_TRUE(walk.skipped_complete());

  // Without statuses asked for, the entries carry none.
  fp::FileWalk plain(root, skip);
  while (auto e = plain.next_entry()) EXPECT_EQ(e->status.mtime_ns, 0);
  // Without statuses the walk does not collect skipped directories either, even when it has run to
  // its end.
  EXPECT_TRUE(plain.skipped_dirs().empty());
}

TEST(UpkeepInventory, OtherFileNames) {
  const std::vector<std::string> none, other{"README.md"}, tree{"logo.png", "... (+3 more)"};
  // With the flag false the tree's names are ignored, and having no other files gives no list at
  // all. With the flag true the result is a list even when it is empty, as the last of these calls
  // shows.
  EXPECT_EQ(up::other_file_names(false, tree, none), std::nullopt);
  EXPECT_EQ(up::other_file_names(false, tree, other), other);
  // The closing "... (+3 more)" entry is a marker and not a file, so it is dropped before the two
  // lists are put together.
  EXPECT_EQ(up::other_file_names(true, tree, other), (std::vector<std::string>{"logo.png", "README.md"}));
  EXPECT_EQ(up::other_file_names(true, none, none), std::vector<std::string>{});
  EXPECT_TRUE(up::is_cap_marker("... (+1 more)"));
  // Same length as a real marker and different only in the third character, so the check needs all
  // three dots.
  EXPECT_FALSE(up::is_cap_marker("..  (+1 more)"));
}

TEST(UpkeepSecondPass, MarksCodeFilesTheStateLastSawOtherwise) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  const std::string b = write(dir.path(), "b.py", "y = 2\n");
  const std::string c = write(dir.path(), "c.py", "z = 3\n");
  const std::string readme = write(dir.path(), "README", "hi\n");
  const up::StatPair pa = up::stat_pair(a), pb = up::stat_pair(b), pc = up::stat_pair(c);
  // c was analyzed by the first generation since the state last took it in.
  SecondFakeWalk pass({a, b, c, readme}, {{a, pa}, {b, pb}, {c, pc}},
                      {{a, pa}, {b, {pb.mtime_ns - 1, pb.size}}});
  pass.records = {a, b, c};
  up::walk_pass(dir.path(), pass);
  EXPECT_EQ(pass.analyzed, std::vector<std::string>{"README"});
  EXPECT_EQ(pass.changed, (std::vector<std::string>{b, c}));
  EXPECT_EQ(pass.state.at(b), pb);
  // README was analyzed but has no record, and files without one are not marked in the state.
  EXPECT_EQ(pass.state.count(readme), 0u);
}

TEST(UpkeepEntry, SwitchesAreReadAtEveryCall) {
  struct Case {
    const char* tables;
    const char* verify;
    bool second, verified;
  };
  // Only the exact text "0" turns the second generation off, and only "1" turns verifying on.
  // Words, empty text and values with a blank beside them leave the default in place.
  for (const Case& c : {Case{nullptr, nullptr, true, false}, Case{"0", "1", false, true},
                        Case{"false", "true", true, false}, Case{"", "", true, false}, Case{" 0", "1 ", true, false}}) {
    // A null pointer removes the variable, which is a separate case from setting it to empty text.
    // The values change between calls in one process, so an answer remembered from the first call
    // would fail here. Both are removed at the end because later tests share the environment.
    c.tables ? ::setenv("ORVANE_INCREMENTAL_TABLES", c.tables, 1) : ::unsetenv("ORVANE_INCREMENTAL_TABLES");
    c.verify ? ::setenv("ORVANE_INCREMENTAL_VERIFY", c.verify, 1) : ::unsetenv("ORVANE_INCREMENTAL_VERIFY");
    EXPECT_EQ(up::second_generation_on(), c.second) << (c.tables ? c.tables : "unset");
    EXPECT_EQ(up::verify_on(), c.verified) << (c.verify ? c.verify : "unset");
  }
  ::unsetenv("ORVANE_INCREMENTAL_TABLES");
  ::unsetenv("ORVANE_INCREMENTAL_VERIFY");
}

TEST(UpkeepEntry, DiagnosticLines) {
  EXPECT_EQ(up::failure_line("KeyError", "'meta'"),
            "[orvane-incremental] v2 failed (KeyError: 'meta') -- falling back to v1, wiping v2 state\n");
  EXPECT_EQ(up::divergence_line(120, 98),
            "[orvane-incremental] VERIFY DIVERGENCE (120 vs 98 chars) -- serving v1, wiping v2 state\n");
  // the lengths are in characters, not bytes
  EXPECT_FALSE(up::divergence("{\"é\": 1}", "{\"é\": 1}"));
  // The first text is 8 characters but 9 bytes in UTF-8, since the accented letter takes two. A
  // count of bytes would print 9.
  EXPECT_EQ(up::divergence("{\"é\": 1}", "{}"),
            "[orvane-incremental] VERIFY DIVERGENCE (8 vs 2 chars) -- serving v1, wiping v2 state\n");
}

TEST(UpkeepCheckpoint, IntervalByTheClock) {
  const double last = 1.8e9;
  // A last save of 0 lies so far back that a checkpoint is due at once.
  EXPECT_TRUE(up::checkpoint_due(last, 0));
  EXPECT_FALSE(up::checkpoint_due(last + 899.9, last));
  // The interval is 900 seconds and its end counts: 899.9 is too early and 900 is due.
  EXPECT_TRUE(up::checkpoint_due(last + 900, last));
  // If the clock has been set back, the time passed is negative, here -3600, and no checkpoint is
  // due until the clock has caught up.
  EXPECT_FALSE(up::checkpoint_due(last - 3600, last));
}

TEST(UpkeepCheckpoint, WritesWholeAndMovesIntoPlace) {
  core::TempDir dir("upkeep");
  const std::string path = dir.path() + "/incremental_cache.json";
  EXPECT_EQ(up::temporary_name(path), path + ".tmp");
  // The first text is longer on purpose: if the second were written over it without cutting the
  // file, the leftover tail would show in the read below.
  up::write_then_move(path, "first, longer");
  up::write_then_move(path, "second");
  EXPECT_EQ(read(path), "second");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // Masked to the permission bits, the mode must be exactly read and write for the owner, with
  // nothing for group or others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A directory under the temporary name makes the write fail before the move, so the earlier
  // content must still be there afterwards.
  std::filesystem::create_directory(path + ".tmp");
  EXPECT_THROW(up::write_then_move(path, "third"), core::OSError);
  EXPECT_EQ(read(path), "second");
  // Writes straight to the path without the temporary name, so the directory left there does not
  // get in its way.
  up::write_whole(path, "x");
  EXPECT_EQ(read(path), "x");
  EXPECT_THROW(up::write_whole(dir.path() + "/no/such/dir/f", "x"), core::OSError);
}

TEST(UpkeepCheckpoint, LaterWritesRunInOrderAndAreWaitedFor) {
  core::TempDir dir("upkeep");
  const std::string path = dir.path() + "/incremental_cache.json";
  // Needs no lock, because the writes run one after another and this thread looks at it only after
  // waiting for them.
  std::vector<int> ran;
  std::atomic<bool> release{false};
  // The first write spins until release is set, which happens further down. If write_later ran its
  // work before returning, the test would hang here.
  up::write_later([&] {
    while (!release) std::this_thread::yield();
    up::write_then_move(path, "first");
    ran.push_back(1);
  });
  // The caller goes on while the first is held back.
  std::thread opener([&] { release = true; });
  // Release is set from a thread of its own, so this call may wait for the first write without
  // blocking the thing it waits for.
  up::write_later([&] {
    // The next one starts only once the first is done.
    ran.push_back(read(path) == "first" ? 2 : -2);
    // Thrown after the 2 is noted. The third write must still run, so a failure may not end the
    // queue.
    throw core::OSError(28, path);  // a later write's failure leaves it quietly
  });
  up::write_later([&] {
    up::write_then_move(path, "third");
    ran.push_back(3);
  });
  // Has to come before ran is read and before this function returns, since the writes hold
  // references to its local variables.
  up::wait_for_later_write();
  // A std::thread destroyed while still joinable ends the process, so the join is needed even
  // though its work is long done.
  opener.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(read(path), "third");
  up::wait_for_later_write();  // nothing under way: returns at once
}

TEST(UpkeepCheckpoint, OnlyATurnsScopeLetsWritesFinishLater) {
  EXPECT_FALSE(up::writes_may_finish_later());
  {
    const up::WritesMayFinishLater outer;
    {
      const up::WritesMayFinishLater inner;
      EXPECT_TRUE(up::writes_may_finish_later());
    }
    // Leaving the inner scope must not end the outer one, so the scopes have to nest and not just
    // switch a flag off.
    EXPECT_TRUE(up::writes_may_finish_later());
    // Another thread sees false while this one is inside the scope, so the permission belongs to
    // the thread that opened it.
    std::thread([] { EXPECT_FALSE(up::writes_may_finish_later()); }).join();
  }
  EXPECT_FALSE(up::writes_may_finish_later());
}

// --- the cache's rules over the JSON tree view --------------------------------

using Tree = colloquy::settings::JsonTree;
using Tables = up::CacheTablesOf<Tree>;

// The arguments follow the order of the struct's fields: records, statuses, then rows of files
// without a record.
Tables tables(const char* results, const char* sig, const char* unindexed) {
  return {core::Json::parse(results), core::Json::parse(sig), core::Json::parse(unindexed)};
}

TEST(UpkeepCacheRules, AnOutcomeMovesTheFileBetweenRecordsAndRows) {
  // Starts with both an old record and a row for a.py. An "ok" outcome must replace the one and
  // remove the other, so a file does not stay in both tables.
  Tables t = tables(R"({"a.py": {"old": 1}})", R"({})", R"({"a.py": {"reason": "stale"}})");
  const core::Json stat = core::Json::parse("[5, 6]");
  up::record_outcome<Tree>(t, "a.py", "ok", core::Json::parse(R"({"new": 1})"), stat, "a.py");
  EXPECT_EQ(t.results, core::Json::parse(R"({"a.py": {"new": 1}})"));
  EXPECT_EQ(t.unindexed, core::Json::object());
  EXPECT_EQ(t.sig["a.py"], stat);

  // A failure drops the record; an empty payload leaves no "error".
  up::record_outcome<Tree>(t, "a.py", "parse_error", "line 3", stat, "src/a.py");
  up::record_outcome<Tree>(t, "b.py", "too_large", "", stat, "b.py");
  EXPECT_EQ(t.results, core::Json::object());
  EXPECT_EQ(t.unindexed, core::Json::parse(R"({"a.py": {"path": "src/a.py", "reason": "parse_error", "error": "line 3"},
                                               "b.py": {"path": "b.py", "reason": "too_large"}})"));
  // Only the exact text "ok" keeps a record.
  up::record_outcome<Tree>(t, "c.py", "OK", core::Json::object(), stat, "c.py");
  EXPECT_FALSE(t.results.contains("c.py"));
}

TEST(UpkeepCacheRules, AnOtherFileRowIsTheCachesOrUnrecorded) {
  const Tables t = tables("{}", "{}", R"({"d.bin": {"path": "d.bin", "reason": "binary"}, "e": "kept", "f": null})");
  EXPECT_EQ(up::other_row<Tree>(t, "d.bin", "d.bin"), core::Json::parse(R"({"path": "d.bin", "reason": "binary"})"));
  EXPECT_EQ(up::other_row<Tree>(t, "e", "e"), "kept");
  // "f" is stored as null and "g" is absent, and both get the made-up row. Its path is the one
  // passed in, as the "x/" shows, and not the key.
  for (const char* key : {"f", "g"})
    EXPECT_EQ(up::other_row<Tree>(t, key, std::string("x/") + key),
              core::Json({{"path", std::string("x/") + key}, {"reason", "unrecorded"}}));
}

struct FakeHelpers {
  std::size_t cap = 2;
  core::Json skipped = core::Json::array();
  std::vector<std::string> listed;
  // Keeps the names it was handed, so the test can compare them with what other_file_names gives.
  core::Json other_files_list(const std::vector<std::string>& names) {
    listed = names;
    return core::Json(names);
  }
  std::size_t other_files_max() const { return cap; }
  core::Json skipped_dirs() const { return skipped; }
};

TEST(UpkeepCacheRules, TheInventoryCapsRowsAndKeepsATreeListing) {
  FakeHelpers h;
  h.skipped = core::Json::parse(R"(["node_modules"])");
  core::Json doc = core::Json::object();
  const core::Json rows = core::Json::parse(R"([{"path": "1"}, {"path": "2"}, {"path": "3"}])");
  const core::Json prior = core::Json::parse(R"({"other_files_from_tree": true, "other_files": ["z.txt", "a.txt"]})");
  up::add_inventory<Tree>(doc, prior, {"b.txt"}, rows, h);
  // Three rows against a cap of 2: the first two are kept and the total still says 3. The total
  // appears when rows were cut and is missing from the two-row case below.
  EXPECT_EQ(doc["unindexed"], core::Json::parse(R"([{"path": "1"}, {"path": "2"}])"));
  EXPECT_EQ(doc["unindexed_total"], 3);
  // The flag is carried over from the prior document, so the next update knows again that the list
  // came from a tree and keeps its names.
  EXPECT_EQ(doc["other_files_from_tree"], true);
  EXPECT_EQ(doc["skipped_dirs"], h.skipped);
  EXPECT_EQ(doc["other_files"], core::Json(h.listed));
  EXPECT_EQ(h.listed, up::other_file_names(true, {"z.txt", "a.txt"}, {"b.txt"}));

  // Rows at the cap stay whole; no rows, no other files, no skipped dirs: no keys.
  FakeHelpers plain;
  core::Json small = core::Json::object();
  up::add_inventory<Tree>(small, core::Json(), {}, core::Json::parse(R"([1, 2])"), plain);
  EXPECT_EQ(small, core::Json::parse(R"({"unindexed": [1, 2]})"));
  core::Json none = core::Json::object();
  up::add_inventory<Tree>(none, core::Json(), {}, core::Json::array(), plain);
  EXPECT_EQ(none, core::Json::object());
}

TEST(UpkeepCacheRules, AnOrientationAnswerNeedsItsSignatureModelAndKickoff) {
  const core::Json record = up::orientation_record<Tree>("s1", "m1", "the answer", core::Json::array(), "hello");
  int kickoff_reads = 0;
  // Makes a callable that counts its uses, so the test can tell whether the kickoff was read and
  // not just what came back.
  auto kickoff = [&](const char* text) {
    return [&kickoff_reads, text] {
      ++kickoff_reads;
      return core::Json(text);
    };
  };
  EXPECT_EQ(up::orientation_answer<Tree>(record, "s1", "m1", kickoff("hello")), "the answer");
  EXPECT_TRUE(up::orientation_answer<Tree>(record, "s1", "m1", kickoff("other")).is_null());
  EXPECT_EQ(kickoff_reads, 2);
  // A record that differs before the kickoff never reads it.
  EXPECT_TRUE(up::orientation_answer<Tree>(record, "s2", "m1", kickoff("hello")).is_null());
  EXPECT_TRUE(up::orientation_answer<Tree>(record, "s1", "m2", kickoff("hello")).is_null());
  EXPECT_EQ(kickoff_reads, 2);
  // A record that is not an object is an error and not a miss, so it does not return null like the
  // mismatches above.
  EXPECT_THROW(up::orientation_answer<Tree>(core::Json::array(), "s1", "m1", kickoff("hello")), core::TypeError);
}

TEST(UpkeepCacheRules, ANewCacheHasItsTablesAndAColdStateTakesTheStats) {
  core::Json cache = up::new_parse_cache<Tree>();
  EXPECT_EQ(cache, core::Json::parse(R"({"results": {}, "sig": {}, "unindexed": {}})"));
  core::Json older = core::Json::parse(R"({"results": {"a": 1}, "sig": {}})");
  // Adds the one absent table and leaves the others as they are, so the existing result for "a"
  // survives.
  up::add_missing_tables<Tree>(older);
  up::add_missing_tables<Tree>(cache);
  EXPECT_EQ(older, core::Json::parse(R"({"results": {"a": 1}, "sig": {}, "unindexed": {}})"));

  const core::Json sig = core::Json::parse(R"({"a.py": [1, 2], "b.py": [3, 4]})");
  const core::Json keys = core::Json::parse(R"(["a.py", "c.py"])");
  core::Json sig2 = core::Json::parse(R"({"old.py": [0, 0]})");
  // A state whose meta has content is warm: the answer is false and sig2 stays untouched.
  EXPECT_FALSE(up::start_cold<Tree>(core::Json::parse(R"({"meta": {"x": 1}})"), keys, sig, sig2));
  EXPECT_EQ(sig2, core::Json::parse(R"({"old.py": [0, 0]})"));
  EXPECT_TRUE(up::start_cold<Tree>(core::Json::parse(R"({"meta": {}})"), keys, sig, sig2));
  // A cold state takes the statuses of files found both in keys and in sig. That is a.py alone:
  // b.py is not a key and c.py has no status. The old.py row already there is kept.
  EXPECT_EQ(sig2, core::Json::parse(R"({"old.py": [0, 0], "a.py": [1, 2]})"));
  // Without a meta entry the state is neither warm nor cold, and the lookup throws.
  EXPECT_THROW(up::start_cold<Tree>(core::Json::object(), keys, sig, sig2), core::KeyError);
}

// The analyzer over files on disk, as a cache pass walks them and as the
// reindex flows' host: a ".py" file classifies "ok", any other "binary".
struct FakeAnalyzer {
  explicit FakeAnalyzer(std::vector<std::string> walked, std::string at_root = {})
      : paths(std::move(walked)), root(std::move(at_root)) {}
  std::vector<std::string> paths;
  std::string root;
  std::vector<std::string> classified;
  core::Json checkpoint;
  int checkpoint_reads = 0;
  core::Json applied;  // the second generation's step's arguments
  core::Json answer = core::Json::object();

  // The walk.
  std::size_t at = 0;
  std::string current;
  bool next() {
    if (at >= paths.size()) return false;
    current = paths[at++];
    return true;
  }
  const std::string& key() const { return current; }
  const std::string& path() const { return current; }
  static core::Json stat_value(up::StatPair p) { return core::Json::array({p.mtime_ns, p.size}); }
  // The reverse of stat_value, which stores the time first and then the size. A value of another
  // shape reads as no status.
  static std::optional<up::StatPair> stat_read(const core::Json& v) {
    if (!v.is_array() || v.size() != 2) return std::nullopt;
    return up::StatPair{v[0].get<std::int64_t>(), v[1].get<std::int64_t>()};
  }
  bool own_classify() const { return false; }
  core::Json classify(const std::string& key) {
    // Cuts the root and the slash after it off the full path, so root must be set first, by the
    // constructor or by resolved.
    classified.push_back(key.substr(root.size() + 1));
    if (key.ends_with(".py")) return core::Json::array({"ok", {{"file", key.substr(root.size() + 1)}}});
    return core::Json::array({"binary", ""});
  }
  template <class F>
  static auto unlocked(F&& f) {
    return f();
  }

  // The flows' host.
  FakeAnalyzer& walk(const std::string&) {
    // Rewinds, so the same host can be walked again, and hands itself back as the walk.
    at = 0;
    return *this;
  }
  // Also stores the root, which classify needs when the host was built without one.
  const std::string& resolved(const core::Json& r) { return root = r.get<std::string>(); }
  template <class F>
  static auto in_bulk(F&& f) {
    return f();
  }
  core::Json load_checkpoint(const core::Json&) {
    ++checkpoint_reads;
    return checkpoint;
  }
  // An empty meta makes this a cold state by the rule start_cold follows.
  static core::Json new_state() { return core::Json::parse(R"({"meta": {}})"); }
  static bool find_apply() { return false; }
  core::Json apply(const core::Json& state, const core::Json& keys, const core::Json& results, const core::Json& changed,
                   const core::Json& deleted, const std::string&, terrain2::GivenRecords&) {
    applied = {{"state", state}, {"keys", keys}, {"results", results}, {"changed", changed}, {"deleted", deleted}};
    return answer;
  }
  core::Json other_files_list(const std::vector<std::string>& names) const { return core::Json(names); }
  static std::size_t other_files_max() { return 10; }
  static core::Json skipped_dirs() { return core::Json::array(); }
};

TEST(UpkeepCachePass, ChangedFilesAreAnalyzedAndUnwalkedOnesLeaveTheTables) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  const std::string b = write(dir.path(), "b.txt", "hi\n");
  FakeAnalyzer host{{a, b}, dir.path()};
  // The three tables each hold an entry for a file that is not walked, so the clearing of each one
  // is checked.
  Tables t = tables(R"({"gone.py": {"file": "gone.py"}})", R"({"gone.py": [0, 0]})", R"({"gone.bin": {}})");
  up::CachePassOf<Tree, FakeAnalyzer> pass(host, dir.path(), t);
  up::walk_pass(dir.path(), pass);
  EXPECT_EQ(host.classified, (std::vector<std::string>{"a.py", "b.txt"}));
  EXPECT_EQ(pass.records(), core::Json::parse(R"([{"file": "a.py"}])"));
  // Only the code file has a key here; b.txt has a row and a status but no record.
  EXPECT_EQ(pass.keys(), core::Json::array({a}));
  EXPECT_EQ(pass.rows(), core::Json::parse(R"([{"path": "b.txt", "reason": "binary"}])"));
  EXPECT_EQ(pass.other(), (std::vector<std::string>{"b.txt"}));
  const Tables& after = pass.tables();
  EXPECT_EQ(after.results, core::Json({{a, {{"file", "a.py"}}}}));
  EXPECT_EQ(after.unindexed, core::Json({{b, {{"path", "b.txt"}, {"reason", "binary"}}}}));
  EXPECT_EQ(after.sig, core::Json({{a, FakeAnalyzer::stat_value(up::stat_pair(a))},
                                   {b, FakeAnalyzer::stat_value(up::stat_pair(b))}}));

  // Unchanged files are only listed again; the other file's row is the cache's.
  host.classified.clear();
  // walk_pass is called directly, so nothing else rewinds the host, and without this the second
  // pass would see no files.
  host.at = 0;
  // after refers to the tables inside the first pass, so that pass has to stay alive while they
  // are in use.
  up::CachePassOf<Tree, FakeAnalyzer> again(host, dir.path(), after);
  up::walk_pass(dir.path(), again);
  EXPECT_TRUE(host.classified.empty());
  EXPECT_EQ(again.records(), pass.records());
  EXPECT_EQ(again.rows(), pass.rows());
}

TEST(UpkeepCachePass, TheSecondGenerationStartsColdOrFromTheCheckpoint) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  const std::string b = write(dir.path(), "b.py", "y = 2\n");
  const core::Json root = dir.path();
  // A session without a cache or an edit config never reads the checkpoint;
  // its cold state takes every code file as changed.
  FakeAnalyzer host{{a, b}};
  host.answer = {{"files", 2}};
  const core::Json doc = up::second_generation_map<Tree>(core::Json::object(), root, host);
  EXPECT_EQ(host.checkpoint_reads, 0);
  EXPECT_EQ(host.classified, (std::vector<std::string>{"a.py", "b.py"}));
  EXPECT_EQ(host.applied["changed"], core::Json::array({a, b}));
  EXPECT_EQ(host.applied["deleted"], core::Json::array());
  EXPECT_EQ(doc, core::Json({{"files", 2}}));

  // An edit session starts from its checkpoint's cache: a file it recorded
  // unchanged is not analyzed again, and a code file its state held that is
  // no longer walked is deleted.
  FakeAnalyzer edit{{a, b}};
  // The cache has no "unindexed" table, as an older one may not, and must still be usable. Its
  // meta has content, so the state starts warm, with a unchanged and b.py unknown.
  edit.checkpoint = {{"results", {{a, {{"file", "a.py"}}}}},
                     {"sig", {{a, FakeAnalyzer::stat_value(up::stat_pair(a))}}},
                     {"v2state", {{"meta", {{"x", 1}}}, {"sig2", {{a, FakeAnalyzer::stat_value(up::stat_pair(a))},
                                                                 {dir.path() + "/old.py", {0, 0}}}}}}};
  up::second_generation_map<Tree>(core::Json({{"edit_config", true}}), root, edit);
  EXPECT_EQ(edit.checkpoint_reads, 1);
  EXPECT_EQ(edit.classified, (std::vector<std::string>{"b.py"}));
  EXPECT_EQ(edit.applied["changed"], core::Json::array({b}));
  EXPECT_EQ(edit.applied["deleted"], core::Json::array({dir.path() + "/old.py"}));

  // A step that answers no map is a TypeError.
  FakeAnalyzer wrong{{a}};
  wrong.answer = core::Json::array();
  EXPECT_THROW(up::second_generation_map<Tree>(core::Json::object(), root, wrong), core::TypeError);
}

// The agent module as the entry's and the cache files' host: each call
// noted as "name(args)", answered from `answers` (none: null); a call whose
// answer is the text "raise" fails.
struct FakeModule {
  explicit FakeModule(std::map<std::string, core::Json> given = {}, double at = 0)
      : answers(std::move(given)), clock(at) {}
  std::map<std::string, core::Json> answers;
  std::vector<std::string> calls, notes;
  double clock = 0;
  bool sealed_present = true;

  template <class... A>
  core::Json call(const char* name, const A&... args) {
    // The call is noted before its answer is looked at, so one that raises still appears in the
    // list.
    calls.push_back(std::string(name) + core::Json::array({core::Json(args)...}).dump());
    const core::Json answer = answers.count(name) ? answers.at(name) : core::Json();
    if (answer == "raise") throw core::KeyError("'meta'");
    return answer;
  }
  // Unlike call, a name without an answer throws here instead of giving null.
  core::Json value(const char* name) { return answers.at(name); }
  void note(const std::string& line) { notes.push_back(line); }
  static std::string map_text(const core::Json& doc) { return doc.dump(); }
  template <class F>
  std::optional<core::Json> unless_failed(F&& f, std::string& failure) {
    // Turns a KeyError into the diagnostic text and an empty result. Other exceptions pass
    // through.
    try {
      return f();
    } catch (const core::KeyError& e) {
      failure = up::failure_line("KeyError", e.what());
    }
    return std::nullopt;
  }
  static core::Json text_of(const core::Json& v) { return v.is_string() ? v : core::Json(v.dump()); }
  void ensure_dir(const core::Json& root) { calls.push_back("ensure_dir" + root.dump()); }
  template <class P>
  core::Json read_sealed(P&& path_of) {
    // The path is worked out even when the file is set to be absent, so its lookup is noted in
    // both cases.
    const core::Json path = path_of();
    return sealed_present ? core::Json({{"opened", path}}) : core::Json();
  }
  void write_sealed(const core::Json& path, const core::Json& value, bool moved) {
    calls.push_back(std::string(moved ? "moved " : "whole ") + path.dump() + " " + value.dump());
  }
  template <class F>
  static void quiet(F&& f) {
    f();
  }
  template <class F>
  static auto without_collector(F&& f) {
    return f();
  }
  core::Json now() const { return clock; }
  static double seconds(const core::Json& v) { return v.get<double>(); }
};

TEST(UpkeepEntry, TheSecondGenerationIsServedVerifiedOrFallsBack) {
  const core::Json session = core::Json::object(), root = "/p";
  const auto served = [&](FakeModule& host) { return up::reindex_entry<Tree>(session, root, host); };
  ::unsetenv("ORVANE_INCREMENTAL_TABLES");
  FakeModule plain{{{"_incremental_analyze_v2", {{"n", 2}}}}};
  EXPECT_EQ(served(plain), core::Json({{"n", 2}}));
  // The single entry shows that the first generation is not run when verifying is off.
  EXPECT_EQ(plain.calls, (std::vector<std::string>{R"(_incremental_analyze_v2[{},"/p"])"}));

  // Verify mode serves the first generation's map when the texts differ.
  ::setenv("ORVANE_INCREMENTAL_VERIFY", "1", 1);
  FakeModule same{{{"_incremental_analyze_v2", {{"n", 1}}}, {"_incremental_analyze_v1", {{"n", 1}}}}};
  EXPECT_EQ(served(same), core::Json({{"n", 1}}));
  EXPECT_TRUE(same.notes.empty());
  FakeModule differ{{{"_incremental_analyze_v2", {{"n", 2}}}, {"_incremental_analyze_v1", {{"n", 1}}}}};
  EXPECT_EQ(served(differ), core::Json({{"n", 1}}));
  // Both texts, such as {"n":2}, are 7 characters long, so the decision rests on the content and
  // not on the lengths.
  EXPECT_EQ(differ.notes, (std::vector<std::string>{up::divergence_line(7, 7)}));
  ::unsetenv("ORVANE_INCREMENTAL_VERIFY");

  // A failing second generation is noted, then the first serves.
  FakeModule failing{{{"_incremental_analyze_v2", "raise"}, {"_incremental_analyze_v1", {{"n", 1}}}}};
  EXPECT_EQ(served(failing), core::Json({{"n", 1}}));
  EXPECT_EQ(failing.notes, (std::vector<std::string>{up::failure_line("KeyError", "'meta'")}));
  ::setenv("ORVANE_INCREMENTAL_TABLES", "0", 1);
  FakeModule first{{{"_incremental_analyze_v1", {{"n", 1}}}}};
  served(first);
  // With the tables switched off the second generation is not tried at all.
  EXPECT_EQ(first.calls, (std::vector<std::string>{R"(_incremental_analyze_v1[{},"/p"])"}));
  ::unsetenv("ORVANE_INCREMENTAL_TABLES");
}

TEST(UpkeepCheckpoint, TheCacheFileFlows) {
  // No cache or no index root: nothing is written.
  FakeModule idle;
  // The index here has no source_root, and the next session has no cache. Either lack must stop
  // the save before a call is made.
  up::save_incremental_cache<Tree>(core::Json::parse(R"({"_parse_cache": {}, "index": {"raw": 1}})"), idle);
  up::save_incremental_cache<Tree>(core::Json::parse(R"({"index": {"source_root": "/p"}})"), idle);
  EXPECT_TRUE(idle.calls.empty());
  FakeModule save{{{"_pack_incremental_cache", {{"packed", 1}}}, {"_incremental_cache_path", "/p/c.json"}}};
  up::save_incremental_cache<Tree>(core::Json::parse(R"({"_parse_cache": {}, "index": {"source_root": "/p"}})"), save);
  // The order matters: the cache is packed and the directory ensured before the file is written,
  // and the write is the kind that moves into place. An empty cache still counts as one.
  EXPECT_EQ(save.calls, (std::vector<std::string>{R"(_pack_incremental_cache[{}])", R"(ensure_dir"/p")",
                                                   R"(_incremental_cache_path["/p"])", R"(moved "/p/c.json" {"packed":1})"}));

  // A checkpoint is due by the clock and only for an edit session.
  FakeModule clock({}, 2000);
  // At 2000 only 500 of the 900 seconds have passed, so nothing is saved. At 2400 the interval is
  // exactly full.
  core::Json edit = core::Json::parse(R"({"edit_config": {"x": 1}, "_last_cache_save": 1500})");
  up::maybe_save_incremental_cache<Tree>(edit, clock);
  EXPECT_TRUE(clock.calls.empty());
  clock.clock = 2400;
  up::maybe_save_incremental_cache<Tree>(edit, clock);
  up::maybe_save_incremental_cache<Tree>(core::Json::parse(R"({"edit_config": null})"), clock);
  // The session passed to the save already carries the new time of 2400, so the stamp is set
  // before the saving starts. The session with a null edit_config adds no call.
  EXPECT_EQ(clock.calls, (std::vector<std::string>{R"(save_incremental_cache[{"edit_config":{"x":1},"_last_cache_save":2400.0}])"}));

  // A file that opens is unpacked; one that does not is None.
  FakeModule load{{{"_incremental_cache_path", "/p/c.json"}, {"_unpack_incremental_cache", {{"results", core::Json::object()}}}}};
  EXPECT_EQ(up::load_incremental_cache<Tree>("/p", load), core::Json::parse(R"({"results": {}})"));
  EXPECT_EQ(load.calls.back(), R"(_unpack_incremental_cache[{"opened":"/p/c.json"}])");
  // With the file unable to open, the result is null and not an empty cache.
  load.sealed_present = false;
  EXPECT_TRUE(up::load_incremental_cache<Tree>("/p", load).is_null());
}
