/*
 * Checks how loosely typed tool input is turned into the typed values that ordering, display and
 * replies rely on. Small builders make argument values by hand, and the readers under test turn
 * them into edit placements, shell outcomes, plans, tool schemas and activity records. Cases on
 * JSON trees go through the JsonTree adapter and compare either whole values or dumps, where key
 * order counts too. The live activity cases share one pattern: a session tree is changed in place
 * by successive calls and then read back, so the order of calls within such a test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/dispatch/session_state.h"
#include "colloquy/settings/catalogue.h"
#include "colloquy/settings/json_tree.h"
#include "colloquy/tools/activity.h"
#include "colloquy/tools/edit_order.h"
#include "colloquy/tools/narration.h"
#include "colloquy/tools/progress.h"
#include "colloquy/tools/tool_args.h"

namespace t = colloquy::tools;
namespace d = colloquy::dispatch;

namespace {

// An empty string is present but not given, so text("") stands for a key that was sent with
// nothing in it.
t::ArgValue text(std::string s) {
  t::ArgValue v;
  v.present = true;
  v.given = !s.empty();
  v.is_text = true;
  v.text = std::move(s);
  return v;
}

// Passing nullopt makes a value that was sent but does not read as an integer, while its shown
// text survives. The value counts as given even for 0, so a test that needs a false zero must
// clear the flag itself.
t::ArgValue line(std::optional<std::int64_t> n, std::string shown) {
  t::ArgValue v;
  v.present = true;
  v.given = true;
  v.text = std::move(shown);
  v.integer = n;
  return v;
}

// A null that was sent: present and none are set, but neither given nor is_text. This differs from
// a missing key, whose value has present unset.
t::ArgValue none() {
  t::ArgValue v;
  v.present = true;
  v.none = true;
  return v;
}

TEST(EditCallRead, ALineEditReadsItsPlacement) {
  t::ToolArgs args;
  args.set("path", text("a.py"));
  args.set("start_line", line(3, "3"));
  args.set("end_line", line(5, "5"));
  // The first flag says the call is a pair, the second that it names the line edit tool. No mode
  // was set, so the expected "replace" below is the default.
  const t::EditCall call = t::read_edit_call(true, true, &args);
  EXPECT_TRUE(call.edit_lines && call.placeable);
  EXPECT_EQ(call.path, "a.py");
  EXPECT_EQ(call.mode, "replace");
  EXPECT_EQ(call.start_line, 3);
  EXPECT_EQ(call.end_line, 5);
}

TEST(EditCallRead, WhatHasNoPlacementRule) {
  // Not a pair, or a line edit whose arguments are no map: nothing is placed.
  EXPECT_FALSE(t::read_edit_call(false, false, nullptr).placeable);
  // The tool is still recognised without arguments; what is lost is the placement, so the two
  // flags have to be checked separately.
  t::EditCall no_map = t::read_edit_call(true, true, nullptr);
  EXPECT_TRUE(no_map.edit_lines);
  EXPECT_FALSE(no_map.placeable);
  // Another tool stays placeable whatever its arguments.
  t::EditCall other = t::read_edit_call(true, false, nullptr);
  EXPECT_FALSE(other.edit_lines);
  EXPECT_TRUE(other.placeable);

  // Starts from a call that has just a path and adds one key, so each result below depends on that
  // key alone.
  const auto placeable_with = [](const char* key, t::ArgValue v) {
    t::ToolArgs args;
    args.set("path", text("a.py"));
    args.set(key, std::move(v));
    return t::read_edit_call(true, true, &args).placeable;
  };
  EXPECT_FALSE(placeable_with("anchor", line(1, "1")));      // an anchor that is no text
  EXPECT_TRUE(placeable_with("anchor", none()));              // a null anchor is no anchor
  EXPECT_FALSE(placeable_with("mode", none()));               // a null mode is no text
  // A start line that was sent but has no integer blocks placement, whereas the null start line
  // below counts as not sent.
  EXPECT_FALSE(placeable_with("start_line", line(std::nullopt, "x")));
  EXPECT_TRUE(placeable_with("start_line", none()));
  EXPECT_FALSE(placeable_with("end_line", none()));           // read as a line when replacing
}

TEST(EditCallRead, AnInsertReadsNoEndLine) {
  t::ToolArgs args;
  args.set("mode", text("insert_after"));
  // This end line would be unreadable in a replace. An insert skips it, so the call stays
  // placeable and end_line stays empty.
  args.set("end_line", line(std::nullopt, "x"));
  const t::EditCall call = t::read_edit_call(true, true, &args);
  EXPECT_TRUE(call.placeable);
  EXPECT_EQ(call.mode, "insert_after");
  EXPECT_FALSE(call.end_line);
}

TEST(ShellOutcomeRead, FieldsSetOnlyWhenGiven) {
  t::ToolArgs result;
  result.set("stdout", text("out"));
  result.set("stderr", text(""));
  // The flag is read from whether the value is given, and its text "True" is just how it is shown.
  // The keys for refused and error are absent, so both must come out false.
  result.set("timed_out", line(1, "True"));
  result.set("timeout_s", line(30, "30"));
  const t::ShellOutcome got = t::shell_outcome(result);
  EXPECT_EQ(got.stdout_text, "out");
  EXPECT_EQ(got.stderr_text, "");
  EXPECT_TRUE(got.timed_out);
  EXPECT_FALSE(got.refused || got.error);
  EXPECT_EQ(got.timeout_s, "30");
  // A missing or null limit shows as the host shows None.
  EXPECT_EQ(t::shell_outcome(t::ToolArgs{}).timeout_s, "None");
  t::ToolArgs null_limit;
  null_limit.set("timeout_s", none());
  EXPECT_EQ(t::shell_outcome(null_limit).timeout_s, "None");
}

TEST(PlanAnswer, StepsWithoutTextAreDroppedAndStatusesKept) {
  // Four steps go in and three come out: the one with empty text goes, and both the status
  // "blocked" and the missing status become "pending".
  const core::Json got = d::plan_answer({{"read", "done"}, {"", "done"}, {"fix", "blocked"}, {"test", std::nullopt}});
  EXPECT_EQ(got["plan"].dump(),
            R"([{"step":"read","status":"done"},{"step":"fix","status":"pending"},)"
            R"({"step":"test","status":"pending"}])");
  // The counts are taken after the drop: one done of three kept. Counting the textless step as
  // well would give two of four.
  EXPECT_EQ(got["note"], d::plan_note(1, 3));
  EXPECT_EQ(d::plan_answer({})["plan"].dump(), "[]");
}

TEST(ProgressField, EachToolOffersItOnceAndTheRestIsKept) {
  using Json = core::Json;
  const Json field = t::progress_field();
  // Four shapes of schema: a full one, one that already has the property, none at all, and one
  // that requires the name without defining it.
  const Json tools = Json::array({
      Json{{"name", "a"}, {"input_schema", {{"type", "object"}, {"properties", {{"x", 1}}}, {"required", {"x"}}}}},
      Json{{"name", "b"}, {"input_schema", {{"properties", {{"progress", 2}}}}}},
      Json{{"name", "c"}},
      Json{{"name", "d"}, {"input_schema", {{"required", {"progress"}}}}},
  });
  const Json got = t::with_progress_field<colloquy::settings::JsonTree>(tools, field);
  ASSERT_EQ(got.size(), 4u);
  // Comparing dumps checks the order as well: the new property and the new required name must come
  // after the existing ones.
  EXPECT_EQ(got[0].dump(), Json({{"name", "a"},
                                 {"input_schema",
                                  {{"type", "object"}, {"properties", {{"x", 1}, {"progress", field}}},
                                   {"required", {"x", "progress"}}}}})
                               .dump());
  EXPECT_EQ(got[1], tools[1]);  // offers it already
  EXPECT_EQ(got[2]["input_schema"].dump(),
            Json({{"properties", {{"progress", field}}}, {"required", {"progress"}}}).dump());
  EXPECT_EQ(got[3]["input_schema"]["required"], Json({"progress"}));  // named once
}

TEST(ToolsNamed, TheRecordsOfOneName) {
  using Json = core::Json;
  // Near misses surround the two matches: another name, a record without a name, and a name that
  // is a number. The last two must be passed over without an error.
  const Json tools = Json::array({Json{{"name", "shell"}, {"n", 1}}, Json{{"name", "execute_from"}}, Json{{"n", 3}},
                                  Json{{"name", 5}}, Json{{"name", "shell"}, {"n", 2}}});
  EXPECT_EQ(colloquy::settings::tools_named<colloquy::settings::JsonTree>(tools, "shell"),
            Json::array({tools[0], tools[4]}));
}

}  // namespace

namespace {

using colloquy::settings::JsonTree;
using J = core::Json;

// An edit event with with_path set, which makes event_map add the path and line from the tool
// input.
t::ActivityEvent edit_event() {
  t::ActivityEvent e;
  e.label = "Editing a.py";
  e.kind = t::ActivityKind::edit;
  e.targets = {"a.py::f"};
  e.with_path = true;
  return e;
}

}  // namespace

TEST(LiveActivity, EventMapCarriesSeqPathAndLine) {
  const J input = {{"path", "a.py"}, {"start_line", 0}};
  const J m = t::event_map<JsonTree>(edit_event(), input, 7);
  // The host's order: seq first, the path and line last.
  EXPECT_EQ(m.dump(), R"({"seq":7,"label":"Editing a.py","kind":"edit","targets":["a.py::f"],"path":"a.py","line":0})");
  t::ActivityEvent plain;
  plain.label = "Thinking";
  // Without a sequence number the key is left out, while a missing kind is still written as null.
  const J bare = t::event_map<JsonTree>(plain, J::object());
  EXPECT_TRUE(bare.at("kind").is_null());
  EXPECT_FALSE(bare.contains("seq"));
  EXPECT_FALSE(bare.contains("path"));
  // An edit without a start line names none.
  EXPECT_TRUE(t::event_map<JsonTree>(edit_event(), J{{"path", "b.py"}}).at("line").is_null());
}

TEST(LiveActivity, RecordNumbersEventsAndKeepsTheNewest) {
  // A session whose live activity is no list gets a new one.
  J session = {{"live_activity", "stale"}};
  const J input = {{"path", "a.py"}};
  // Fifteen events get numbers 1 to 15. With the oldest dropped, 4 to 15 remain, which is 15 - 4 +
  // 1 = 12 records.
  for (int i = 0; i < 15; ++i) t::record_event<JsonTree>(session, edit_event(), input);
  // The counter lives apart from the list, so numbering goes on rising after old records are
  // dropped.
  EXPECT_EQ(session.at("_activity_seq"), 15);
  const J& live = session.at("live_activity");
  ASSERT_EQ(live.size(), static_cast<std::size_t>(t::LIVE_ACTIVITY_KEPT));
  EXPECT_EQ(live.front().at("seq"), 4);
  EXPECT_EQ(live.back().at("seq"), 15);
}

TEST(LiveActivity, ProgressOnlyRises) {
  J session = J::object();
  t::raise_progress<JsonTree>(session, 40);
  EXPECT_EQ(session.at("progress"), 40);
  t::raise_progress<JsonTree>(session, 10);
  EXPECT_EQ(session.at("progress"), 40);
  session["progress"] = nullptr;  // a null field reads as 0
  t::raise_progress<JsonTree>(session, 5);
  EXPECT_EQ(session.at("progress"), 5);
}

namespace {

// A test's reading of an argument map: each text entry as a text, each
// number as a line.
t::ToolArgs read_json_args(const J& args) {
  t::ToolArgs out;
  // An integer keeps its dump as the shown text, so 4 becomes integer 4 shown as "4".
  for (const auto& [key, v] : args.items())
    out.set(key, v.is_string() ? text(v.get<std::string>()) : line(v.get<std::int64_t>(), v.dump()));
  return out;
}

}  // namespace

TEST(EditCallRead, ABatchReadsPairsAndOnlyTheirMaps) {
  // Five entries: a proper edit, an edit whose arguments are a text, another tool, a bare text and
  // an array of three. The last two are not pairs.
  const J calls = J::array({J::array({"edit_lines", {{"path", "a.py"}, {"start_line", 4}}}),
                            J::array({"edit_lines", "not a map"}), J::array({"shell", J::object()}), "no pair",
                            J::array({"edit_lines", J::object(), "third"})});
  int reads = 0;
  const std::vector<t::EditCall> got = t::read_edit_calls<JsonTree>(calls, [&](const J& args) {
    ++reads;
    return read_json_args(args);
  });
  // Entries that are not pairs still get a result, so a result's index stays equal to the call's
  // position in the batch.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(reads, 2);  // the maps of the two pairs that have one
  EXPECT_TRUE(got[0].edit_lines && got[0].placeable);
  EXPECT_EQ(got[0].path, "a.py");
  EXPECT_EQ(got[0].start_line, 4);
  EXPECT_TRUE(got[1].edit_lines);
  EXPECT_FALSE(got[1].placeable);
  EXPECT_FALSE(got[2].edit_lines);
  EXPECT_TRUE(got[2].placeable);
  for (std::size_t i : {3u, 4u}) EXPECT_FALSE(got[i].edit_lines || got[i].placeable) << i;
}

TEST(EditCallRead, RefusalsNameTheCallAndShowItsPathAsTheHostDoes) {
  t::BatchOrder order;
  // The key 2 is the position of the refused call, and the refusal record comes back under the
  // same position.
  order.errors[2] = "overlap in a\xff.py";
  const std::map<std::size_t, J> got = t::refusal_records(order);
  ASSERT_EQ(got.size(), 1u);
  // The undecodable byte comes back as the host's escape for it (U+DCFF).
  EXPECT_EQ(got.at(2), J({{"error", "overlap in a\xed\xb3\xbf.py"}}));
  EXPECT_TRUE(t::refusal_records(t::BatchOrder{}).empty());
}

TEST(LiveActivity, AReportedProgressIsANumberFromZeroToAHundred) {
  // Each case gets a fresh session at 10, so a result of 10 means the report was ignored.
  const auto after = [](J input) {
    J session = {{"progress", 10}};
    t::note_progress<JsonTree>(session, input);
    return session.at("progress");
  };
  // The fraction is cut off; rounding would give 56.
  EXPECT_EQ(after({{"progress", 55.7}}), 55);
  EXPECT_EQ(after({{"progress", 30}}), 30);
  EXPECT_EQ(after({{"progress", true}}), 10);    // a flag is no number
  EXPECT_EQ(after({{"progress", "50"}}), 10);    // nor is a text
  EXPECT_EQ(after({{"progress", 101}}), 10);
  // 2^63 is one more than the largest signed 64-bit value, so a careless conversion could turn it
  // negative.
  EXPECT_EQ(after({{"progress", std::uint64_t{1} << 63}}), 10);  // past 64 bits
  EXPECT_EQ(after({{"progress", 5}}), 10);       // it never falls
  EXPECT_EQ(after(J::array({50})), 10);          // an input that is no map
  // A null session must stay null; writing the progress would turn it into a map.
  J none;
  t::note_progress<JsonTree>(none, J{{"progress", 50}});  // no session
  EXPECT_TRUE(none.is_null());
}

TEST(LiveActivity, AQueryShowsAsTheLabelsReadIt) {
  t::ArgValue list = text("['Door', 7]");
  // Once is_list is set, the items are joined with ", " and the text form is not used. The empty
  // third item still adds its separator, hence the trailing comma and blank.
  list.is_list = true;
  list.items = {"Door", "7", ""};
  EXPECT_EQ(t::query_text(list), "Door, 7, ");
  t::ArgValue zero = line(0, "0");
  // The builder marks a line as given, so the flag is cleared here to model a zero that counts as
  // false.
  zero.given = false;
  EXPECT_EQ(t::query_text(zero), "");  // a false value shows as nothing
  EXPECT_EQ(t::query_text(text("#save")), "#save");

  t::ToolArgs args;
  args.set("query", list);
  args.set("path", text("a.py"));
  // The query is replaced by its joined text before a label is made; other arguments pass through,
  // and a query that was not sent stays absent.
  const t::ToolArgs read = t::activity_args(args);
  EXPECT_EQ(read.get("query").text, "Door, 7, ");
  EXPECT_EQ(read.get("path").text, "a.py");
  EXPECT_FALSE(t::activity_args(t::ToolArgs{}).get("query").present);
  EXPECT_EQ(t::activity_label("search_symbols", read), "where is Door, 7, ?");
}
