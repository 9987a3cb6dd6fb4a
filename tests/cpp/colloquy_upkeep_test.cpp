// The map upkeep's core: the signature text, relative keys, the change
// sweep's rules and the first-generation walk's decisions over fake walks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "colloquy/upkeep/reindex.h"
#include "colloquy/upkeep/sweep.h"
#include "core/errors.h"
#include "core/hash.h"
#include "core/tempdir.h"

namespace up = colloquy::upkeep;

namespace {

// A walk over given paths beside a recorded table.
class FakeWalk : public up::PassTables {
 public:
  FakeWalk(std::vector<std::string> paths, std::map<std::string, up::StatPair> table)
      : paths_(std::move(paths)), table_(std::move(table)) {}

  bool next() override {
    if (at_ >= paths_.size()) return false;
    current_ = paths_[at_++];
    return true;
  }
  const std::string& path() const override { return current_; }
  std::optional<up::StatPair> recorded() const override {
    auto it = table_.find(current_);
    if (it == table_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t recorded_count() const override { return table_.size(); }
  void analyze(up::StatPair pair, const std::string& rel) override {
    analyzed.push_back(rel);
    table_[current_] = pair;
    if (rel.ends_with(".py")) records.insert(current_);
  }
  bool has_record() const override { return records.count(current_) > 0; }
  void list_code() override { code.push_back(current_); }
  void list_other(const std::string& rel) override { other.push_back(rel); }
  void forget_unwalked() override { forgot = true; }

  std::set<std::string> records;
  std::vector<std::string> analyzed, code, other;
  bool forgot = false;

 private:
  std::vector<std::string> paths_;
  std::map<std::string, up::StatPair> table_;
  std::size_t at_ = 0;
  std::string current_;
};

std::string write(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(UpkeepSignature, DigestOfSortedLines) {
  EXPECT_EQ(up::signature_digest({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(up::signature_digest({"b:2:3", "a:1:2"}), core::sha1_hex("a:1:2\nb:2:3"));
  EXPECT_EQ(up::signature_line("pkg/a.py", {-5, 12}), "pkg/a.py:-5:12");
}

TEST(UpkeepSignature, RelativeKeys) {
  EXPECT_EQ(up::relative_key("/r/pkg/a.py", "/r"), "pkg/a.py");
  EXPECT_EQ(up::relative_key("/r/a.py", "/r/a.py"), ".");
  EXPECT_EQ(up::relative_key("/elsewhere/b.py", "/r"), "b.py");
}

TEST(UpkeepSweep, StatusAndVanishing) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  const up::StatPair now = up::stat_pair(a);
  EXPECT_EQ(now.size, 6);
  EXPECT_THROW(up::stat_pair(dir.path() + "/gone"), core::OSError);

  FakeWalk same({a}, {{a, now}});
  EXPECT_FALSE(up::signatures_moved(same));
  FakeWalk changed({a}, {{a, {now.mtime_ns + 1, now.size}}});
  EXPECT_TRUE(up::signatures_moved(changed));
  FakeWalk unrecorded({a}, {});
  EXPECT_TRUE(up::signatures_moved(unrecorded));
  FakeWalk vanished({a, dir.path() + "/gone"}, {{a, now}, {dir.path() + "/gone", now}});
  EXPECT_TRUE(up::signatures_moved(vanished));
  FakeWalk unwalked({a}, {{a, now}, {dir.path() + "/old.py", now}});
  EXPECT_TRUE(up::signatures_moved(unwalked));
  FakeWalk listed({a, dir.path() + "/gone"}, {});
  EXPECT_THROW(up::project_signature(dir.path(), listed), core::OSError);
}

TEST(UpkeepPass, AnalyzesOnlyChangedFilesAndListsEach) {
  core::TempDir dir("upkeep");
  const std::string a = write(dir.path(), "a.py", "x = 1\n");
  const std::string b = write(dir.path(), "b.py", "y = 2\n");
  const std::string readme = write(dir.path(), "README", "hi\n");
  FakeWalk pass({a, b, readme}, {{a, up::stat_pair(a)}});
  pass.records.insert(a);
  up::walk_pass(dir.path(), pass);
  EXPECT_EQ(pass.analyzed, (std::vector<std::string>{"b.py", "README"}));
  EXPECT_EQ(pass.code, (std::vector<std::string>{a, b}));
  EXPECT_EQ(pass.other, (std::vector<std::string>{"README"}));
  EXPECT_TRUE(pass.forgot);
}

TEST(UpkeepInventory, OtherFileNames) {
  const std::vector<std::string> none, other{"README.md"}, tree{"logo.png", "... (+3 more)"};
  EXPECT_EQ(up::other_file_names(false, tree, none), std::nullopt);
  EXPECT_EQ(up::other_file_names(false, tree, other), other);
  EXPECT_EQ(up::other_file_names(true, tree, other), (std::vector<std::string>{"logo.png", "README.md"}));
  EXPECT_EQ(up::other_file_names(true, none, none), std::vector<std::string>{});
  EXPECT_TRUE(up::is_cap_marker("... (+1 more)"));
  EXPECT_FALSE(up::is_cap_marker("..  (+1 more)"));
}
