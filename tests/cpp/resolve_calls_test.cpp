// Call and reference resolution through the C++ entry points the directory
// driver and the incremental apply call, and the candidate-list indexes.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/settings/json_tree.h"
#include "core/errors.h"
#include "terrain2/resolve/record_marks.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"

namespace rs = terrain2::resolve;
using core::Json;

namespace {

Json two_files() {
  return Json::parse(R"([
    {"path": "a.py", "language": "python",
     "structure": [{"name": "helper", "qualified_name": "helper#Function", "type": "Function", "children": []}],
     "calls": [{"caller": "<module>", "callee": "helper", "line": 3}],
     "mentions": [{"name": "helper", "kind": "name", "line": 4, "scope": "<module>"}],
     "_scope_defs": {"<module>": {"LIMIT": []}}},
    {"path": "b.py", "language": "python",
     "structure": [{"name": "run", "qualified_name": "run#Function", "type": "Function", "children": []}],
     "imports": [{"source": "from a import helper", "resolved": ["a.py"]}],
     "calls": [{"caller": "run#Function", "callee": "helper", "line": 2, "indent": 4, "args": "x"},
               {"caller": "run#Function", "callee": "Widget", "line": 3}],
     "mentions": [{"name": "LIMIT", "kind": "name", "line": 5, "scope": "run#Function"},
                  {"name": "LIMIT", "kind": "name", "line": 5, "scope": "run#Function"}]},
    {"path": "c.py", "language": "python",
     "structure": [{"name": "Widget", "qualified_name": "Widget#Class", "type": "Class", "children": []}], "calls": []},
    {"path": "d.py", "language": "python",
     "structure": [{"name": "Widget", "qualified_name": "Widget#Class", "type": "Class", "children": []}], "calls": []}
  ])");
}

}  // namespace

TEST(Candidates, IndexAnswersLikeTheScan) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back("f" + std::to_string(i % 7) + ".py::run#Function" + std::to_string(i));
  ids.push_back("odd::path.py::run#Function");
  const rs::Candidates big(ids);
  for (int n : {3, 5}) {
    const std::vector<std::string> few(ids.begin(), ids.begin() + n);
    const rs::Candidates small(few);
    const std::string* only = nullptr;
    EXPECT_EQ(small.count_in_file("f1.py", &only), n > 1 ? 1u : 0u);
  }
  const std::string* only = nullptr;
  EXPECT_EQ(big.count_in_file("f3.py", &only), 6u);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(*only, "f3.py::run#Function3");
  EXPECT_EQ(*big.first_in_file("odd"), "odd::path.py::run#Function");
  EXPECT_EQ(*big.first_in_file("odd::path.py"), "odd::path.py::run#Function");
  EXPECT_EQ(big.first_in_file("f3"), nullptr);
  EXPECT_EQ(big.first_in_file("f9.py"), nullptr);
  std::vector<std::string> seen;
  big.each_in_file("f6.py", [&](const std::string& id) { seen.push_back(id); });
  EXPECT_EQ(seen, (std::vector<std::string>{"f6.py::run#Function6", "f6.py::run#Function13",
                                            "f6.py::run#Function20", "f6.py::run#Function27",
                                            "f6.py::run#Function34"}));
  // Tags carry the suffix digits, so stripping leaves one text per file.
  EXPECT_EQ(*big.first_untagged("f2.py::run"), "f2.py::run#Function2");
  EXPECT_EQ(big.first_untagged("f2.py::walk"), nullptr);
  EXPECT_FALSE(big.one_qualified_name());
}

TEST(CallEdges, BatchMarksTheRecordsAndMatchesTheFileByFileMerge) {
  Json results = two_files();
  std::vector<std::vector<rs::CallMark>> marks;
  const Json edges = rs::resolve_call_edges(results, &marks);
  EXPECT_EQ(edges, Json::parse(R"([
    {"caller": "a.py::<module>", "callee": "a.py::helper#Function", "sites": [{"line": 3, "indent": 0}]},
    {"caller": "b.py::run#Function", "callee": "a.py::helper#Function",
     "sites": [{"line": 2, "indent": 4, "args": "x"}]}])"));
  EXPECT_EQ(results[1]["calls"][0]["resolved"], true);
  EXPECT_EQ(results[1]["calls"][1]["ambiguous"], Json::parse(R"(["c.py::Widget#Class", "d.py::Widget#Class"])"));
  ASSERT_EQ(marks.size(), 4u);
  ASSERT_EQ(marks[1].size(), 2u);
  EXPECT_TRUE(marks[1][0].ambiguous.is_null());
  EXPECT_EQ(marks[1][1].index, 1u);

  Json again = two_files();
  const rs::ResolutionTables T = rs::call_tables(again);
  rs::EdgeFragment merged;
  for (Json& f : again) rs::merge_edge_fragment(merged, rs::resolve_calls_for_file(f, T));
  EXPECT_EQ(rs::edge_records(merged), edges);
  EXPECT_EQ(again, results);
}

TEST(CallEdges, MissingCallsFailsAfterEarlierMarks) {
  Json results = two_files();
  results[1].erase("calls");
  EXPECT_THROW(rs::resolve_call_edges(results), core::KeyError);
  EXPECT_EQ(results[0]["calls"][0]["resolved"], true);
}

TEST(References, CountLimitsTheResolvedRecordsNotTheTables) {
  Json results = two_files();
  std::swap(results[0], results[1]);
  // Only b.py's mentions resolve, against a.py's module-level names too.
  const Json refs = rs::resolve_references(results, 1);
  EXPECT_EQ(refs, Json::parse(R"([
    {"scope": "b.py::run#Function", "symbol": "a.py::LIMIT", "kind": "name", "sites": [5]}])"));
  EXPECT_FALSE(results[0].contains("mentions"));
  EXPECT_TRUE(results[1].contains("mentions"));
  EXPECT_EQ(rs::resolve_references(results, 0), Json::array());
  EXPECT_TRUE(results[1].contains("mentions"));
}

TEST(References, BatchRemovesMentionsAndMatchesTheFileByFilePass) {
  Json results = two_files();
  const Json refs = rs::resolve_references(results);
  EXPECT_EQ(refs, Json::parse(R"([
    {"scope": "a.py::<module>", "symbol": "a.py::helper#Function", "kind": "name", "sites": [4]},
    {"scope": "b.py::run#Function", "symbol": "a.py::LIMIT", "kind": "name", "sites": [5]}])"));
  for (const Json& r : results) EXPECT_FALSE(r.contains("mentions"));

  Json again = two_files();
  const rs::ResolutionTables T = rs::call_tables(again);
  const rs::ModuleDefNames defs = rs::module_def_names_of(again);
  rs::RefsFragment acc;
  for (Json& f : again) rs::merge_refs_fragment(acc, rs::resolve_references_for_file(f, T, defs));
  const std::vector<Json>* lines = acc.find({"b.py::run#Function", "a.py::LIMIT", "name"});
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->size(), 2u);
  EXPECT_EQ(rs::reference_records(acc), refs);
}

// The whole-run passes over a caller's records in a tree view: the records'
// core values go through the pass, the caller's records are changed in place.
const auto run_here = [](auto&& pass) { pass(); };
using Tree = colloquy::settings::JsonTree;

Json without_mentions(Json records) {
  for (Json& r : records) r.erase("mentions");
  return records;
}

TEST(RecordMarks, CallEdgesMarkTheCallersRecords) {
  Json host = two_files(), recs = two_files(), alone = two_files();
  EXPECT_EQ(rs::call_edges_marking<Tree>(host, recs, run_here), rs::resolve_call_edges(alone));
  EXPECT_EQ(host, alone);  // the same marks as the pass wrote on its own values

  Json failing = two_files(), failing_recs = two_files();
  failing_recs[1].erase("calls");
  EXPECT_THROW(rs::call_edges_marking<Tree>(failing, failing_recs, run_here), core::KeyError);
  EXPECT_EQ(failing[0]["calls"][0]["resolved"], true);  // marked before the failure
  EXPECT_FALSE(failing[1]["calls"][0].contains("resolved"));
}

TEST(RecordMarks, ReferencesTakeTheMentionsOfTheRecordsRead) {
  Json host = two_files(), recs = without_mentions(two_files()), alone = two_files();
  EXPECT_EQ(rs::references_taking_mentions<Tree>(host, recs, run_here), rs::resolve_references(alone));
  for (const Json& r : host) EXPECT_FALSE(r.contains("mentions"));

  // A mention the pass cannot read: that record and the earlier ones give
  // theirs up, the later ones keep them.
  Json failing = two_files();
  failing[1]["mentions"] = Json::parse(R"([{"name": "helper"}])");
  failing[2]["mentions"] = failing[0]["mentions"];
  Json failing_recs = without_mentions(failing);
  EXPECT_THROW(rs::references_taking_mentions<Tree>(failing, failing_recs, run_here), core::KeyError);
  EXPECT_FALSE(failing[0].contains("mentions"));
  EXPECT_FALSE(failing[1].contains("mentions"));
  EXPECT_TRUE(failing[2].contains("mentions"));
}

TEST(RecordMarks, OneRecordGivesItsMentionsToItsCoreValue) {
  Json record = two_files()[0], rec = Json::object();
  const Json mentions = record["mentions"];
  rs::take_mentions<Tree>(record, rec);
  EXPECT_FALSE(record.contains("mentions"));
  EXPECT_EQ(rec["mentions"], mentions);
  Json none = Json::object();
  rs::take_mentions<Tree>(record, none);
  EXPECT_FALSE(none.contains("mentions"));
  Json not_a_record = Json::array();
  EXPECT_THROW(rs::take_mentions<Tree>(not_a_record, rec), core::TypeError);
}
