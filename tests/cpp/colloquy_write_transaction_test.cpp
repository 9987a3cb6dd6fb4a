// The write transactions driven through a fake host: the steps' order (the
// ledger step on disk before the file changes, the diff amended after the
// reindex), the receipts, the failures reported beside a write that stands,
// the syntax gate's revert and the rollback's receipt.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/dispatch/write_transaction.h"
#include "colloquy/dispatch/writes.h"

namespace d = colloquy::dispatch;

namespace {

// A file that can't be opened reads as an empty string rather than as an error. Binary mode keeps
// line endings as they are on disk.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text can be read back as soon as
// this returns. Existing content is replaced.
void write_all(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// An interrupt: a failure the host does not report as ordinary.
struct Interrupt {};

// A host over a temporary folder: the line edit replaces the lines of the
// file itself, the rest is recorded in `log` and answered from fields.
class FakeHost : public d::WriteHost {
 public:
  explicit FakeHost(std::string root) : root_(std::move(root)) {}

  // Entries are in call order, some with an argument after a space, such as "rollback 2".
  std::vector<std::string> log;
  std::string rel = "a.py";
  std::string content = "y = 3";
  std::int64_t at = 2;
  // The first entry has to stand in the target file as a whole line, or apply_block finds nothing
  // to replace.
  std::vector<std::string> removed{"y = 2"};
  std::optional<std::string> verdict = "ok";
  std::string fails_at;  // the step that throws a runtime_error ("interrupt": an Interrupt)
  core::Json ledger = core::Json::array();
  core::Json snapshots = core::Json::array();
  // Holds the fields of the last ledger_amend, apart from `ledger`, so a test can still see the
  // entry as it was first appended.
  core::Json amended;
  std::int64_t reverts = 0;
  std::string narrated_before, narrated_after;
  d::Steps rollback_steps;
  // When set, rollback hands this back before it touches a file or a snapshot.
  std::optional<std::string> rollback_refusal;

  std::string path() const { return root_ + "/" + rel; }

  // Rethrows the error to sort it by type. A runtime_error becomes a described failure; anything
  // else, Interrupt included, gives nullopt, and edit_lines then lets it out to its caller.
  std::optional<d::HostFailure> failure(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
      return d::HostFailure{std::string("RuntimeError: ") + e.what(), false};
    } catch (...) {
    }
    return std::nullopt;
  }

  void require_content() override { step("require_content"); }
  std::string content_text() override { return content; }
  core::Json mode() override { return "replace"; }
  d::Steps steps() override { return rollback_steps; }
  d::Aim aim() override {
    d::Aim a;
    a.start_line = std::to_string(at);
    return a;
  }
  std::string block_text() override { return content; }

  std::string root() override { return root_; }
  std::optional<d::Target> resolve_target() override {
    step("resolve_target");
    return d::Target{path(), path()};
  }
  d::Target joined_target() override { return d::Target{path(), path()}; }

  // Has to run before apply_block, because the text read here is what rollback writes back. It
  // stays in snapshot_ and can't be rolled back to until push_snapshot puts it on the stack.
  void take_snapshot() override {
    step("take_snapshot");
    snapshot_ = core::Json::object();
    snapshot_["path"] = path();
    snapshot_["text_before"] = read_all(path());
  }
  // The key is left out when no shift is given, and undo_shifts reads its absence as an empty
  // entry.
  void push_snapshot(const std::optional<std::string>& undo_shift) override {
    step("push_snapshot");
    if (undo_shift) snapshot_["undo_shift"] = *undo_shift;
    snapshots.push_back(snapshot_);
  }
  core::Json text_before() override { return snapshot_["text_before"]; }
  std::size_t snapshot_count() override { return snapshots.size(); }
  // Answers newest first: after edits to a.py and then b.py, a count of 2 gives b.py, a.py. The
  // count must not exceed the number of snapshots, or the unsigned index wraps around.
  std::vector<std::optional<d::UndoShift>> undo_shifts(std::size_t count) override {
    std::vector<std::optional<d::UndoShift>> out;
    for (std::size_t i = 0; i < count; ++i) {
      const core::Json& snap = snapshots[snapshots.size() - 1 - i];
      if (!snap.contains("undo_shift")) {
        out.emplace_back();
        continue;
      }
      out.push_back(d::UndoShift{snap["path"].get<std::string>(), snap["undo_shift"].get<std::string>()});
    }
    return out;
  }

  // Calls `record` before it touches the file, so a ledger step that throws leaves the file as it
  // was. Only the first removed line is looked for; if it is absent, replace throws
  // std::out_of_range, which failure() does not describe as ordinary.
  std::optional<d::BlockWritten> apply_block(const BeforeCommit& record) override {
    step("apply_block");
    const d::Placed placed{at, removed};
    record(placed);
    // The file changes only once the ledger holds the step.
    std::string text = read_all(path());
    const std::string old_line = removed.front() + "\n";
    text.replace(text.find(old_line), old_line.size(), content + "\n");
    write_all(path(), text);
    // Pushed straight to the log, not through step(), so this mark can't be made to fail by
    // fails_at.
    log.push_back("file written");
    return d::BlockWritten{placed, verdict};
  }
  // Keeps the order of apply_block: the record comes first, then the file.
  d::Creation create_file(const BeforeCreate& record) override {
    step("create_file");
    record();
    write_all(path(), content);
    return d::Creation{true, verdict};
  }
  core::Json created() override { return path(); }
  bool delete_file() override {
    step("delete_file");
    return true;
  }
  // Undoes the newest snapshot first, so a file edited twice ends with its oldest text. A count
  // beyond the stack is cut to what is there.
  d::Rolled rollback(const d::Steps& steps) override {
    step("rollback " + std::to_string(steps.count));
    if (rollback_refusal) return d::Rolled{rollback_refusal};
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(steps.count), snapshots.size());
    for (std::size_t i = 0; i < n; ++i) {
      // A copy, not a reference: the next line erases the element, and its path and text are still
      // needed.
      const core::Json snap = snapshots.back();
      snapshots.erase(snapshots.size() - 1);
      write_all(snap["path"].get<std::string>(), snap["text_before"].get<std::string>());
      restored_.push_back(snap["path"].get<std::string>());
    }
    return d::Rolled{};
  }
  std::vector<std::string> restored() override { return restored_; }
  // Runs the real syntax_gate with this host, so a bad verdict calls back into the fake's rollback
  // and ledger. nullopt lets the edit go on; an answer ends it.
  std::optional<d::Answer> gate(const std::optional<std::string>& v, const d::Target& target) override {
    step("gate");
    std::optional<core::Json> receipt = d::syntax_gate(*this, v, target.text);
    if (!receipt) return std::nullopt;
    return d::Answer::made(std::move(*receipt));
  }

  // Checks the order from inside the call: the new content must not be in the file yet. A revert's
  // entry passes here too, so the old text has to be back by then. The returned step number is the
  // new size, so the first step is 1.
  core::Json ledger_append(const core::Json& entry) override {
    step("ledger_append");
    EXPECT_EQ(read_all(path()).find(content), std::string::npos) << "the ledger step follows the write";
    ledger.push_back(entry);
    return static_cast<std::int64_t>(ledger.size());
  }
  void ledger_amend(const core::Json& n, const core::Json& fields) override {
    step("ledger_amend " + n.dump());
    amended = fields;
  }
  void ledger_mark_rolled_back(const d::Steps& steps) override {
    step("ledger_mark_rolled_back " + std::to_string(steps.count));
  }
  std::string ledger_name() override { return "ledger.jsonl"; }

  void reindex() override { step("reindex"); }
  void restore_index() override { step("restore_index"); }
  // Reports a new symbol a.py::g while locate_line names a.py::f, which is the pair that the
  // rename hint in the receipt is built from.
  core::Json static_diff() override {
    step("static_diff");
    return core::Json::parse(R"({"symbols_added": ["a.py::g"]})");
  }
  // The answer is the same for every locator, also for a line in b.py.
  core::Json locate_line(const std::string& locator) override {
    step("locate_line " + locator);
    return "a.py::f";
  }
  // Builds two ids more than the cap and cuts the list to it: a cap of 3 makes c0 to c4 and
  // returns c0 to c2. The dispatch table is empty, so the test can see that its receipt key is
  // left out.
  std::vector<std::string> caller_ids(d::CallerTable table, const core::Json&, std::size_t cap) override {
    step(table == d::CallerTable::callers_of ? "callers_of" : "dispatch_callers_of");
    if (table == d::CallerTable::dispatch_callers_of) return {};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < cap + 2; ++i) ids.push_back("b.py::c" + std::to_string(i));
    ids.resize(std::min(ids.size(), cap));
    return ids;
  }
  std::optional<core::Json> now_spans(const core::Json&) override { return std::nullopt; }
  core::Json scope_card(d::ScopeCard, const core::Json&) override { return nullptr; }
  std::string alias_text(std::string_view text) override { return std::string(text); }

  void first_touch(const core::Json&) override { step("first_touch"); }
  void note_touched_scope(const core::Json& id) override { step("touched " + id.get<std::string>()); }
  bool scope_cards_pending() override { return false; }
  void mark_scope_cards_shown() override {}
  bool exec_enabled() override { return false; }
  void mark_committed() override { step("mark_committed"); }
  void reset_revert_count() override { reverts = 0; }
  // Returns the count after raising it, so the first revert is number 1.
  std::int64_t raise_revert_count() override { return ++reverts; }
  void narrate(std::string_view before, std::string_view after) override {
    step("narrate");
    narrated_before = before;
    narrated_after = after;
  }

  std::vector<std::string> host_page_files() override { return {}; }
  std::string module_dir() override { return root_; }

 private:
  // Logs before it throws, so a failing step still shows in the log. Only the word before the
  // first space is compared: "ledger_amend 1" fails when fails_at is "ledger_amend".
  void step(const std::string& name) {
    log.push_back(name);
    const std::string head = name.substr(0, name.find(' '));
    if (fails_at == "interrupt:" + head) throw Interrupt{};
    if (fails_at == head) throw std::runtime_error(head + " failed");
  }

  std::string root_;
  // The snapshot last taken. It is kept after the push, so text_before still answers later in the
  // edit.
  core::Json snapshot_;
  std::vector<std::string> restored_;
};

// Gives each test its own folder with a two-line a.py, so edits can't leak from one test to the
// next.
class WriteTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp fills in the six X characters in place.
    char tmpl[] = "/tmp/write_tx_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    write_all(root_ + "/a.py", "x = 1\ny = 2\n");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_;
};

// Compares the whole log, so an added, dropped or moved step fails here. "file written" falls
// between ledger_append and push_snapshot, and the diff is amended only after reindex and
// static_diff.
TEST_F(WriteTransaction, EditRecordsTheStepBeforeTheWriteAndAmendsItsDiffAfterTheReindex) {
  FakeHost host(root_);
  const d::Answer answer = d::edit_lines(host);
  ASSERT_FALSE(answer.from_host);
  const std::vector<std::string> order{
      "resolve_target", "require_content", "take_snapshot", "apply_block", "locate_line a.py:2", "ledger_append",
      "file written",   "push_snapshot",   "gate",          "first_touch", "callers_of",         "dispatch_callers_of",
      "reindex",        "static_diff",     "ledger_amend 1", "touched a.py::f", "narrate"};
  EXPECT_EQ(host.log, order);

  const core::Json& entry = host.ledger[0];
  EXPECT_EQ(entry["path"], host.path());
  EXPECT_EQ(entry["at"], 2);
  EXPECT_EQ(entry["removed"], core::Json::parse(R"(["y = 2"])"));
  EXPECT_EQ(entry["put_in"], core::Json::parse(R"(["y = 3"])"));
  EXPECT_EQ(entry["touched"], "a.py::f");
  // The diff can't be known when the entry is appended, so it starts as null and arrives through
  // the amend on the next line.
  EXPECT_TRUE(entry["static_diff"].is_null());
  EXPECT_EQ(host.amended["static_diff"]["symbols_added"][0], "a.py::g");
  ASSERT_EQ(host.snapshots.size(), 1u);
  EXPECT_TRUE(host.snapshots[0].contains("undo_shift"));

  const core::Json& r = answer.value;
  EXPECT_EQ(r["applied"]["path"], "a.py");
  EXPECT_EQ(r["applied"]["at_line"], 2);
  EXPECT_EQ(r["replaced_lines_were"], core::Json::parse(R"(["y = 2"])"));
  EXPECT_EQ(r["ledger"], "step #1 in ledger.jsonl");
  EXPECT_EQ(r["note"], std::string(d::EDIT_NOTE));
  EXPECT_EQ(r["syntax"], "ok");
  EXPECT_EQ(r["touched_symbol"], "a.py::f");
  EXPECT_EQ(r["callers_of_touched"].size(), d::CALLERS_SHOWN);
  EXPECT_FALSE(r.contains("possible_dispatch_callers_of_touched"));
  // f was touched and g appeared, so the receipt suggests a rename.
  EXPECT_EQ(r["symbol_gone"], d::symbol_gone("a.py::f", {"a.py::g"}));
  EXPECT_EQ(host.narrated_before, "x = 1\ny = 2\n");
  EXPECT_EQ(host.narrated_after, "x = 1\ny = 3\n");
}

// The note depends on how far the edit got: a failed reindex is called out, while a failed narrate
// comes after the index is fresh and keeps the ordinary note. In both cases the file holds the new
// text.
TEST_F(WriteTransaction, FailureAfterTheWriteIsReportedBesideIt) {
  struct Case {
    const char* fails_at;
    const char* note;
  };
  // The notes are read as C strings through `note`, so the constants must be null-terminated.
  for (const Case& c : {Case{"reindex", d::NOT_REINDEXED.data()}, Case{"narrate", d::EDIT_NOTE.data()}}) {
    SCOPED_TRACE(c.fails_at);
    FakeHost host(root_);
    host.fails_at = c.fails_at;
    // The previous case has left "y = 3" in the same folder, and apply_block needs "y = 2" to find
    // its line.
    write_all(host.path(), "x = 1\ny = 2\n");
    const d::Answer answer = d::edit_lines(host);
    ASSERT_FALSE(answer.from_host);
    EXPECT_EQ(answer.value["on_disk"], "a.py" + std::string(d::WRITE_STANDS));
    EXPECT_EQ(answer.value["failed_after_write"], std::string("RuntimeError: ") + c.fails_at + " failed");
    EXPECT_EQ(answer.value["note"], std::string(c.note));
    EXPECT_EQ(answer.value["ledger"], "step #1 in ledger.jsonl");
    EXPECT_EQ(read_all(host.path()), "x = 1\ny = 3\n");
  }
}

// The interrupt comes after the file has changed, and still it must reach the caller instead of
// becoming a failed_after_write receipt.
TEST_F(WriteTransaction, AnInterruptIsNeverTurnedIntoAReceipt) {
  FakeHost host(root_);
  host.fails_at = "interrupt:reindex";
  EXPECT_THROW(d::edit_lines(host), Interrupt);
}

TEST_F(WriteTransaction, GitFilesAreRefusedBeforeAnySnapshot) {
  ASSERT_EQ(::mkdir((root_ + "/.git").c_str(), 0700), 0);
  // The line the fake edits is present here, so the guard alone stops the write, not a missing
  // line.
  write_all(root_ + "/.git/config", "y = 2\n");
  FakeHost host(root_);
  host.rel = ".git/config";
  const d::Answer answer = d::edit_lines(host);
  ASSERT_FALSE(answer.from_host);
  EXPECT_TRUE(answer.value.contains("error"));
  // The log ends at target resolution: no snapshot, no ledger step and no write.
  EXPECT_EQ(host.log, std::vector<std::string>{"resolve_target"});
}

// The gate takes the snapshot back off the stack and restores the file. The ledger keeps both
// entries, the edit and then its revert, so the history shows the failed try.
TEST_F(WriteTransaction, ABrokenWriteIsUndoneAndRecordedAsARevert) {
  FakeHost host(root_);
  host.verdict = "line 2: invalid syntax";
  const d::Answer answer = d::edit_lines(host);
  ASSERT_FALSE(answer.from_host);
  EXPECT_EQ(answer.value["auto_reverted"], true);
  EXPECT_EQ(answer.value["what_happened"], std::string(d::REVERTED));
  EXPECT_EQ(answer.value["retry"], d::retry_advice(1));
  EXPECT_EQ(read_all(host.path()), "x = 1\ny = 2\n");
  EXPECT_TRUE(host.snapshots.empty());
  ASSERT_EQ(host.ledger.size(), 2u);
  EXPECT_EQ(host.ledger[1]["auto_reverted"], true);
  EXPECT_EQ(host.ledger[1]["mode"], "replace");
  // Nothing after the gate runs: no reindex, no receipt of the edit.
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "reindex"), 0);
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "restore_index"), 1);
}

TEST_F(WriteTransaction, RollbackReportsTheShiftsOfTheStepsItUndoes) {
  FakeHost host(root_);
  ASSERT_FALSE(d::edit_lines(host).from_host);
  // The file has one line while `at` stays 2; the fake replaces by text, so the edit works all the
  // same.
  write_all(root_ + "/b.py", "y = 2\n");
  host.rel = "b.py";
  ASSERT_FALSE(d::edit_lines(host).from_host);
  ASSERT_EQ(host.snapshots.size(), 2u);

  // Drops the steps of the two edits, so that the comparison below sees the rollback's alone.
  host.log.clear();
  host.rollback_steps = d::Steps{2, 2};
  const d::Answer answer = d::rollback_edit(host);
  ASSERT_FALSE(answer.from_host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"rollback 2", "restore_index", "ledger_mark_rolled_back 2"}));
  const core::Json& r = answer.value;
  EXPECT_EQ(r["rolled_back_steps"], 2);
  EXPECT_EQ(r["restored"], core::Json::parse(R"(["b.py", "a.py"])"));
  EXPECT_EQ(r["note"], std::string(d::ROLLBACK_NOTE));
  ASSERT_EQ(r["lines_shifted"].size(), 2u);
  // rfind with position 0 tests for a prefix: the first shift belongs to b.py, the step undone
  // first.
  EXPECT_EQ(r["lines_shifted"][0].get<std::string>().rfind("b.py: ", 0), 0u);
  EXPECT_EQ(read_all(root_ + "/a.py"), "x = 1\ny = 2\n");
  EXPECT_EQ(read_all(root_ + "/b.py"), "y = 2\n");
}

// Three outcomes: nothing to undo gives an error, a host refusal is handed back as the host's own
// answer, and an index failure after the files are restored gives a partial receipt.
TEST_F(WriteTransaction, RollbackOfNothingOrRefusedOrHalfDone) {
  FakeHost empty(root_);
  EXPECT_EQ(d::rollback_edit(empty).value["error"], std::string(d::NOTHING_TO_ROLL_BACK));

  FakeHost refused(root_);
  ASSERT_FALSE(d::edit_lines(refused).from_host);
  refused.rollback_refusal = "no";
  EXPECT_TRUE(d::rollback_edit(refused).from_host);

  FakeHost half(root_);
  // The refused rollback above left a.py edited, so its text is put back before the next edit.
  write_all(half.path(), "x = 1\ny = 2\n");
  ASSERT_FALSE(d::edit_lines(half).from_host);
  half.fails_at = "restore_index";
  const d::Answer answer = d::rollback_edit(half);
  EXPECT_EQ(answer.value["failed_after_write"], "RuntimeError: restore_index failed");
  EXPECT_EQ(answer.value["note"], std::string(d::ROLLBACK_PARTIAL));
  EXPECT_EQ(read_all(half.path()), "x = 1\ny = 2\n");
}

// The refresh throws, yet the answer is still the host's own and not an error. The log shows that
// the refresh was tried after the deletion.
TEST_F(WriteTransaction, DeletionStandsWhenItsRefreshFails) {
  FakeHost host(root_);
  host.fails_at = "reindex";
  EXPECT_TRUE(d::delete_file(host).from_host);
  EXPECT_EQ(host.log, (std::vector<std::string>{"delete_file", "reindex"}));
}

}  // namespace
