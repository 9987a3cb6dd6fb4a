// The write host's steps over a tree of core values: the snapshot stack, the
// session's marks and the index's tables, as the host's tree has them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "colloquy/dispatch/tree_write_host.h"
#include "colloquy/settings/json_tree.h"

namespace d = colloquy::dispatch;
using J = core::Json;

namespace {

// The tree steps alone; every other step is no part of these tests.
class Probe final : public d::TreeWriteHost<colloquy::settings::JsonTree> {
 public:
  using TreeWriteHost::TreeWriteHost;
  // Sets directly the target and snapshot that the stubbed steps below never supply. A test must
  // call it before push_snapshot or first_touch, which work on the current target.
  void aim_at(J target, J snapshot) {
    target_ = std::move(target);
    snapshot_ = std::move(snapshot);
  }
  // Stands in for the index after a write. It is kept apart from the index given to the
  // constructor, and now_spans reads this one.
  void written(J index) { new_index_ = std::move(index); }
  // These two expose the base's own trees by reference, so a test sees the stored state itself and
  // not just what the methods return.
  const J& session() const { return session_; }
  const J& stack() const { return snapshots_; }

  // From here on, overrides give empty or null answers to the steps the tests do not exercise. A
  // test that starts to depend on one needs a real answer here first.
  std::optional<d::HostFailure> failure(std::exception_ptr) override { return std::nullopt; }
  void require_content() override {}
  std::string content_text() override { return {}; }
  J mode() override { return nullptr; }
  d::Steps steps() override { return {}; }
  std::string root() override { return {}; }
  std::optional<d::Target> resolve_target() override { return std::nullopt; }
  d::Target joined_target() override { return {}; }
  // Leaves snapshot_ untouched, so what aim_at stored stays in place.
  void take_snapshot() override {}
  std::optional<d::BlockWritten> apply_block(const BeforeCommit&) override { return std::nullopt; }
  d::Creation create_file(const BeforeCreate&) override { return {}; }
  J created() override { return nullptr; }
  bool delete_file() override { return false; }
  d::Rolled rollback(const d::Steps&) override { return {}; }
  std::vector<std::string> restored() override { return {}; }
  std::optional<d::Answer> gate(const std::optional<std::string>&, const d::Target&) override { return std::nullopt; }
  J ledger_append(const J&) override { return nullptr; }
  void ledger_amend(const J&, const J&) override {}
  void ledger_mark_rolled_back(const d::Steps&) override {}
  std::string ledger_name() override { return {}; }
  void reindex() override {}
  void restore_index() override {}
  J static_diff() override { return nullptr; }
  J locate_line(const std::string&) override { return nullptr; }
  J scope_card(d::ScopeCard, const J&) override { return nullptr; }
  // Returns the text unchanged, so expected strings need no aliases.
  std::string alias_text(std::string_view text) override { return std::string(text); }
  void narrate(std::string_view, std::string_view) override {}
  std::vector<std::string> host_page_files() override { return {}; }
  std::string module_dir() override { return {}; }
};

}  // namespace

TEST(TreeWriteHost, SnapshotStackNewestFirst) {
  // The trees are, in order, the session, the index, the tool input and the snapshot stack.
  Probe host(J::object(), J::object(), J::object(), J::array());
  host.aim_at("a.py", {{"path", "a.py"}, {"text_before", "x = 1\n"}});
  host.push_snapshot(std::nullopt);
  // The null text has to come back from text_before as null and not as an empty text.
  host.aim_at("b.py", {{"path", "b.py"}, {"text_before", nullptr}});
  host.push_snapshot(std::string("lines 3+ moved down by 2"));
  EXPECT_EQ(host.snapshot_count(), 2u);
  EXPECT_TRUE(host.text_before().is_null());
  // The result runs from the newest snapshot back, so b.py is at 0 and a.py at 1. The push without
  // a shift still takes a slot, as an empty optional, which keeps positions in step with the
  // snapshots.
  const auto shifts = host.undo_shifts(2);
  ASSERT_EQ(shifts.size(), 2u);
  ASSERT_TRUE(shifts[0].has_value());
  EXPECT_EQ(shifts[0]->path, "b.py");
  EXPECT_EQ(shifts[0]->undo, "lines 3+ moved down by 2");
  EXPECT_FALSE(shifts[1].has_value());
  // Entry 0 of the stack itself is the oldest push, a.py. A missing shift leaves the key out
  // instead of storing null.
  EXPECT_FALSE(host.stack()[0].contains("undo_shift"));
}

TEST(TreeWriteHost, SessionMarks) {
  Probe host({{"_touched_scopes", J::array()}}, J::object(), J::object(), J::array());
  host.aim_at("a.py", J::object());
  // The first text before a file's first write is kept; later ones are not.
  host.first_touch("one");
  // If this second call overwrote the entry, the original text of the file would be lost to
  // whatever compares against it.
  host.first_touch("two");
  EXPECT_EQ(host.session().at("edited_originals"), (J{{"a.py", "one"}}));
  host.note_touched_scope("a.py::f");
  // Noting the same scope again must not add a second entry.
  host.note_touched_scope("a.py::f");
  EXPECT_EQ(host.session().at("_touched_scopes"), (J{"a.py::f"}));
  // A missing flag reads as shown; a false one leaves the cards pending.
  EXPECT_FALSE(host.scope_cards_pending());
  // A separate host is needed because the flag has to be in the session from the start; the first
  // host has no such key.
  Probe pending({{"_scope_card_shown", false}}, J::object(), J::object(), J::array());
  EXPECT_TRUE(pending.scope_cards_pending());
  pending.mark_scope_cards_shown();
  EXPECT_FALSE(pending.scope_cards_pending());
  // The count starts from a missing key, so the first raise gives 1 and the second 2. The reset
  // then stores 0 and keeps the key.
  EXPECT_EQ(host.raise_revert_count(), 1);
  EXPECT_EQ(host.raise_revert_count(), 2);
  host.reset_revert_count();
  EXPECT_EQ(host.session().at("_consecutive_reverts"), 0);
  EXPECT_FALSE(host.exec_enabled());
}

TEST(TreeWriteHost, NoSessionChangesNothing) {
  Probe host(nullptr, J::object(), J::object(), J::array());
  // With a null session the count reads as 0 and the raise returns 1, but nothing is stored. The
  // last check confirms that the session has not become a map.
  EXPECT_EQ(host.raise_revert_count(), 1);
  host.reset_revert_count();
  EXPECT_FALSE(host.scope_cards_pending());
  EXPECT_FALSE(host.exec_enabled());
  EXPECT_TRUE(host.session().is_null());
}

TEST(TreeWriteHost, IndexTables) {
  const J index = {{"callers_of", {{"a.py::f", {"m.py::g", "m.py::h", "n.py::k"}}, {"a.py::z", nullptr}}},
                   {"dispatch_callers_of", J::object()}};
  Probe host(J::object(), index, J::object(), J::array());
  // Three callers are listed and the limit is 2, so the first two come back in their stored order.
  EXPECT_EQ(host.caller_ids(d::CallerTable::callers_of, "a.py::f", 2),
            (std::vector<std::string>{"m.py::g", "m.py::h"}));
  // A null caller list reads as empty, just like an id that the table does not have.
  EXPECT_TRUE(host.caller_ids(d::CallerTable::callers_of, "a.py::z", 5).empty());
  // The same id has callers in the other table; the two tables must not be mixed.
  EXPECT_TRUE(host.caller_ids(d::CallerTable::dispatch_callers_of, "a.py::f", 5).empty());
  // The constructor's index has no nodes, so the spans below can come only from this one.
  host.written({{"nodes", {{"a.py::f", {{"start_line", 4}, {"end_line", 9}}}, {"a.py::v", {{"start_line", 2}}}}}});
  EXPECT_EQ(host.now_spans("a.py::f"), (J{4, 9}));
  // A node without an end spans its start line.
  EXPECT_EQ(host.now_spans("a.py::v"), (J{2, 2}));
  // An id that is not in the new index gives no span at all, as opposed to an empty one.
  EXPECT_FALSE(host.now_spans("gone.py::f").has_value());
}

TEST(TreeWriteHost, InputAsTheGateReadsIt) {
  Probe bare(J::object(), J::object(), J::object(), J::array());
  // An empty input still gives a usable aim: no anchor or lines, and the mode defaults to
  // "replace".
  const d::Aim none = bare.aim();
  EXPECT_FALSE(none.anchor || none.start_line || none.end_line);
  EXPECT_EQ(none.mode, "replace");
  EXPECT_EQ(bare.block_text(), "");
  // The number 0 and the text "7" both come out as text below. Zero is kept as "0", while the
  // empty anchor is dropped, so a plain truth test would not do for both.
  const J input = {{"anchor", ""}, {"start_line", 0}, {"end_line", "7"}, {"mode", "insert"}, {"content", 12}};
  Probe host(J::object(), J::object(), input, J::array());
  const d::Aim aim = host.aim();
  EXPECT_FALSE(aim.anchor);  // an empty anchor names none
  EXPECT_EQ(aim.start_line, "0");
  EXPECT_EQ(aim.end_line, "7");
  EXPECT_EQ(aim.mode, "insert");
  // Content that is a number is turned into its text instead of being refused.
  EXPECT_EQ(host.block_text(), "12");
}
