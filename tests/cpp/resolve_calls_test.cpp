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

// Returns four records. b.py imports a.py, so its call to helper has one target. Widget is defined
// in both c.py and d.py and b.py imports neither, so that call stays ambiguous. LIMIT is mentioned
// twice on one line to show how repeated sites are merged.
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
  // The 40 ids are spread over seven files by i % 7, so f3.py gets 3, 10, 17, 24, 31 and 38. The
  // number at the end makes each id distinct.
  for (int i = 0; i < 40; ++i) ids.push_back("f" + std::to_string(i % 7) + ".py::run#Function" + std::to_string(i));
  ids.push_back("odd::path.py::run#Function");
  const rs::Candidates big(ids);
  // Short lists must give the same answers as the list of 41.
  for (int n : {3, 5}) {
    const std::vector<std::string> few(ids.begin(), ids.begin() + n);
    const rs::Candidates small(few);
    const std::string* only = nullptr;
    EXPECT_EQ(small.count_in_file("f1.py", &only), n > 1 ? 1u : 0u);
  }
  const std::string* only = nullptr;
  EXPECT_EQ(big.count_in_file("f3.py", &only), 6u);
  ASSERT_NE(only, nullptr);
  // With several matches the pointer is set to the first in list order.
  EXPECT_EQ(*only, "f3.py::run#Function3");
  // A path may itself contain "::", so this id is found both under the text before its first
  // separator and under the text before its second.
  EXPECT_EQ(*big.first_in_file("odd"), "odd::path.py::run#Function");
  EXPECT_EQ(*big.first_in_file("odd::path.py"), "odd::path.py::run#Function");
  // The file must be matched up to a separator: "f3" is just the start of "f3.py" and finds
  // nothing.
  EXPECT_EQ(big.first_in_file("f3"), nullptr);
  EXPECT_EQ(big.first_in_file("f9.py"), nullptr);
  std::vector<std::string> seen;
  // Ids are visited in the order of the list, which the expected vector fixes.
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
  // The call to Widget yields no edge, since two targets fit. It leaves a list of both on the call
  // record instead. A call without an indent gets 0 in its site.
  const Json edges = rs::resolve_call_edges(results, &marks);
  EXPECT_EQ(edges, Json::parse(R"([
    {"caller": "a.py::<module>", "callee": "a.py::helper#Function", "sites": [{"line": 3, "indent": 0}]},
    {"caller": "b.py::run#Function", "callee": "a.py::helper#Function",
     "sites": [{"line": 2, "indent": 4, "args": "x"}]}])"));
  EXPECT_EQ(results[1]["calls"][0]["resolved"], true);
  EXPECT_EQ(results[1]["calls"][1]["ambiguous"], Json::parse(R"(["c.py::Widget#Class", "d.py::Widget#Class"])"));
  // There is one list of marks per record, including the records without calls.
  ASSERT_EQ(marks.size(), 4u);
  ASSERT_EQ(marks[1].size(), 2u);
  // A null ambiguous field goes with a call that found its one target. The index below is the
  // position of the call in its record.
  EXPECT_TRUE(marks[1][0].ambiguous.is_null());
  EXPECT_EQ(marks[1][1].index, 1u);

  // The same work done one file at a time, on fresh records. The tables are built over all files
  // first, because the call in b.py needs the definition in a.py. Both the edges and the marks
  // left on the records must agree with the batch.
  Json again = two_files();
  const rs::ResolutionTables T = rs::call_tables(again);
  rs::EdgeFragment merged;
  for (Json& f : again) rs::merge_edge_fragment(merged, rs::resolve_calls_for_file(f, T));
  EXPECT_EQ(rs::edge_records(merged), edges);
  EXPECT_EQ(again, results);
}

// The pass marks records as it goes and does not undo that on failure. When b.py turns out to lack
// its calls, a.py has already been marked.
TEST(CallEdges, MissingCallsFailsAfterEarlierMarks) {
  Json results = two_files();
  results[1].erase("calls");
  EXPECT_THROW(rs::resolve_call_edges(results), core::KeyError);
  EXPECT_EQ(results[0]["calls"][0]["resolved"], true);
}

TEST(References, CountLimitsTheResolvedRecordsNotTheTables) {
  Json results = two_files();
  // The count takes records from the front, so b.py is moved there to be the one resolved.
  std::swap(results[0], results[1]);
  // Only b.py's mentions resolve, against a.py's module-level names too.
  const Json refs = rs::resolve_references(results, 1);
  EXPECT_EQ(refs, Json::parse(R"([
    {"scope": "b.py::run#Function", "symbol": "a.py::LIMIT", "kind": "name", "sites": [5]}])"));
  // Mentions are taken from the records within the count. a.py lies beyond it and keeps its own,
  // though its names were used.
  EXPECT_FALSE(results[0].contains("mentions"));
  EXPECT_TRUE(results[1].contains("mentions"));
  // A count of 0 gives an empty list, not null, and takes no mentions.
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
  // The module-level names are gathered over all files before the loop, since b.py refers to LIMIT
  // from a.py.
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

// Takes the records by value, so the caller's own list keeps its mentions. Records that have none
// pass through unchanged.
Json without_mentions(Json records) {
  for (Json& r : records) r.erase("mentions");
  return records;
}

TEST(RecordMarks, CallEdgesMarkTheCallersRecords) {
  // Three separate copies: host stands for the caller's records, recs for the core values the pass
  // reads, and alone for a plain run to compare with.
  Json host = two_files(), recs = two_files(), alone = two_files();
  EXPECT_EQ(rs::call_edges_marking<Tree>(host, recs, run_here), rs::resolve_call_edges(alone));
  EXPECT_EQ(host, alone);  // the same marks as the pass wrote on its own values

  Json failing = two_files(), failing_recs = two_files();
  // The calls are erased from the core values and not from the caller's records, so the checks
  // below can still look at the calls of b.py there.
  failing_recs[1].erase("calls");
  EXPECT_THROW(rs::call_edges_marking<Tree>(failing, failing_recs, run_here), core::KeyError);
  EXPECT_EQ(failing[0]["calls"][0]["resolved"], true);  // marked before the failure
  EXPECT_FALSE(failing[1]["calls"][0].contains("resolved"));
}

TEST(RecordMarks, ReferencesTakeTheMentionsOfTheRecordsRead) {
  // The core values start without mentions, so whatever the pass resolves must have been taken
  // from host.
  Json host = two_files(), recs = without_mentions(two_files()), alone = two_files();
  EXPECT_EQ(rs::references_taking_mentions<Tree>(host, recs, run_here), rs::resolve_references(alone));
  for (const Json& r : host) EXPECT_FALSE(r.contains("mentions"));

  // A mention the pass cannot read: that record and the earlier ones give
  // theirs up, the later ones keep them.
  Json failing = two_files();
  // This mention has a name but no kind, line or scope, so reading it raises a key error.
  failing[1]["mentions"] = Json::parse(R"([{"name": "helper"}])");
  // The third record normally has no mentions. It is given readable ones so that there is
  // something to keep when the pass stops before it.
  failing[2]["mentions"] = failing[0]["mentions"];
  // Copied after the edits above, so the two lists differ in nothing but the mentions.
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
  // The record has already given its mentions up. A second take must leave the key absent, not add
  // a null or an empty list.
  rs::take_mentions<Tree>(record, none);
  EXPECT_FALSE(none.contains("mentions"));
  Json not_a_record = Json::array();
  // An array cannot hold the key, and that is reported as a type error.
  EXPECT_THROW(rs::take_mentions<Tree>(not_a_record, rec), core::TypeError);
}

namespace {

// Classes with methods, a nested class and function, a subclass, and a C++
// member defined out of line: every kind of entry the node and member
// tables hold.
Json class_files() {
  // The calls are chosen to need the tables: self.m in K is found through its base class C,
  // super.n goes to the base directly, and this.area in widget.cpp needs the class declared in
  // widget.h. The name m occurs in both C and its nested class D, so a lookup by name alone would
  // mix them up.
  return Json::parse(R"([
    {"path": "a.py", "language": "python",
     "structure": [
       {"name": "C", "qualified_name": "C#Class", "type": "Class", "children": [
         {"name": "m", "qualified_name": "C.m#Method", "type": "Method", "children": [
           {"name": "inner", "qualified_name": "C.m.inner#Function", "type": "Function", "children": []}]},
         {"name": "n", "qualified_name": "C.n#Method", "type": "Method", "children": []},
         {"name": "D", "qualified_name": "C.D#Class", "type": "Class", "children": [
           {"name": "m", "qualified_name": "C.D.m#Method", "type": "Method", "children": []}]}]},
       {"name": "f", "qualified_name": "f#Function", "type": "Function", "children": []}],
     "calls": [{"caller": "C.m#Method", "callee": "self.n", "line": 3},
               {"caller": "C.m.inner#Function", "callee": "f", "line": 4},
               {"caller": "f#Function", "callee": "C", "line": 9}]},
    {"path": "b.py", "language": "python",
     "imports": [{"source": "from a import C", "resolved": ["a.py"]}],
     "structure": [
       {"name": "K", "qualified_name": "K#Class", "type": "Class", "extends": ["C"], "children": [
         {"name": "go", "qualified_name": "K.go#Method", "type": "Method", "children": []}]}],
     "calls": [{"caller": "K.go#Method", "callee": "self.m", "line": 5},
               {"caller": "K.go#Method", "callee": "super.n", "line": 6}]},
    {"path": "src/widget.h", "language": "cpp",
     "structure": [{"name": "Widget", "qualified_name": "Widget#Class", "type": "Class", "children": [
       {"name": "area", "qualified_name": "Widget.area#Method", "type": "Method", "children": []}]}],
     "calls": []},
    {"path": "src/widget.cpp", "language": "cpp",
     "imports": [{"source": "#include \"widget.h\"", "resolved": ["src/widget.h"]}],
     "structure": [{"name": "Widget::draw", "type": "Function", "qualified_name": "Widget::draw#Function$1a",
                    "children": []}],
     "calls": [{"caller": "Widget::draw#Function$1a", "callee": "this.area", "line": 2}]}
  ])");
}

}  // namespace

TEST(HeldIds, AnswerAsTheNodeAndMemberTablesTheyTookOver) {
  Json results = class_files();
  rs::ResolutionTables T = rs::call_tables(results);
  // The checks below run against copies taken before HeldIds is built, so they do not depend on
  // what it leaves in T.
  const rs::NodeTable nodes = T.nodes;
  const rs::MemberTable members = T.members;
  // Guards the loops below, which would pass without checking a thing if the tables were empty.
  ASSERT_GT(nodes.size(), 10u);
  // The out-of-line definition's container is its class.
  ASSERT_NE(nodes.find("src/widget.cpp::Widget::draw#Function$1a"), nullptr);
  EXPECT_EQ(**nodes.find("src/widget.cpp::Widget::draw#Function$1a"), "src/widget.h::Widget#Class");
  const rs::HeldIds ids(T.nodes, T.members);
  for (const auto& [id, parent] : nodes) {
    EXPECT_TRUE(ids.has_node(id)) << id;
    // A node without a container gives a null pointer, as does an unknown id, so has_node is
    // checked as well.
    const std::string* held = ids.parent(id);
    if (!parent) {
      EXPECT_EQ(held, nullptr) << id;
    } else {
      ASSERT_NE(held, nullptr) << id;
      EXPECT_EQ(*held, *parent) << id;
    }
  }
  for (const auto& [key, id] : members) {
    const std::string* held = ids.member(key.first, key.second);
    ASSERT_NE(held, nullptr) << key.first << " " << key.second;
    EXPECT_EQ(*held, id);
  }
  // Near misses find nothing.
  EXPECT_FALSE(ids.has_node("a.py::C"));
  // A missing tag, a trailing space and, further down, a tag cut short by one letter must all
  // fail: ids are compared whole.
  EXPECT_FALSE(ids.has_node("a.py::C#Class "));
  EXPECT_EQ(ids.parent("a.py::nope#Function"), nullptr);
  // A member belongs to its direct container: inner sits in the method m and not in C, and n sits
  // in C and not in its nested D.
  EXPECT_EQ(ids.member("a.py::C#Class", "inner"), nullptr);
  EXPECT_EQ(ids.member("a.py::C.D#Class", "n"), nullptr);
  EXPECT_EQ(ids.member("a.py::C#Clas", "m"), nullptr);
  // One text per id: a container's children, and the member that holds a
  // nested function, point at the same text.
  EXPECT_EQ(ids.parent("a.py::C.m#Method"), ids.parent("a.py::C.n#Method"));
  EXPECT_EQ(ids.parent("a.py::C.m#Method"), ids.parent("a.py::C.D#Class"));
  EXPECT_EQ(ids.member("a.py::C#Class", "m"), ids.parent("a.py::C.m.inner#Function"));
  EXPECT_EQ(ids.parent("src/widget.cpp::Widget::draw#Function$1a"), ids.parent("src/widget.h::Widget.area#Method"));
}

TEST(HeldIds, KeepTextsNoNodeIsKeyedByOnceAndTellAnEmptyParentFromNone) {
  rs::NodeTable nodes;
  // This node has no parent, while c further down has one whose text is empty. The first must give
  // a null pointer and the second a pointer to an empty string.
  nodes.set("m.py::<module>", std::nullopt);
  // No node has this parent as its id, so its text has to be stored separately, and just once for
  // a and b together.
  nodes.set("m.py::a#Function", std::string("gone.py::X#Class"));
  nodes.set("m.py::b#Function", std::string("gone.py::X#Class"));
  nodes.set("m.py::c#Function", std::string());
  nodes.set("m.py::d#Function", std::string("m.py::<module>"));
  rs::MemberTable members;
  members.set({"gone.py::X#Class", "a"}, "m.py::a#Function");
  members.set({"far.py::Y#Class", "zz"}, "far.py::Y#Class.zz#Method");
  // Two names lead to the same id, which is no node either. Both lookups must return the same
  // pointer.
  members.set({"far.py::Y#Class", "yy"}, "far.py::Y#Class.zz#Method");
  // An empty container, name and id are still an entry, distinct from finding nothing.
  members.set({"", ""}, "");
  const rs::HeldIds ids(nodes, members);
  EXPECT_EQ(ids.parent("m.py::<module>"), nullptr);
  EXPECT_TRUE(ids.has_node("m.py::<module>"));
  ASSERT_NE(ids.parent("m.py::c#Function"), nullptr);
  EXPECT_EQ(*ids.parent("m.py::c#Function"), "");
  ASSERT_NE(ids.parent("m.py::a#Function"), nullptr);
  EXPECT_EQ(*ids.parent("m.py::a#Function"), "gone.py::X#Class");
  EXPECT_EQ(ids.parent("m.py::a#Function"), ids.parent("m.py::b#Function"));
  ASSERT_NE(ids.member("gone.py::X#Class", "a"), nullptr);
  EXPECT_EQ(*ids.member("gone.py::X#Class", "a"), "m.py::a#Function");
  EXPECT_EQ(*ids.member("far.py::Y#Class", "zz"), "far.py::Y#Class.zz#Method");
  EXPECT_EQ(ids.member("far.py::Y#Class", "zz"), ids.member("far.py::Y#Class", "yy"));
  ASSERT_NE(ids.member("", ""), nullptr);
  EXPECT_EQ(*ids.member("", ""), "");
  // The container is known and the empty name exists under another one, but the pair was not set,
  // so both parts of the key must match.
  EXPECT_EQ(ids.member("far.py::Y#Class", ""), nullptr);
  EXPECT_EQ(*ids.parent("m.py::d#Function"), "m.py::<module>");
}

TEST(HeldIds, CallsResolveThroughThemAsThroughTheBundle) {
  Json plain = class_files();
  const rs::ResolutionTables T = rs::call_tables(plain);
  Json held_records = class_files();
  rs::ResolutionTables H = rs::call_tables(held_records);
  const rs::HeldIds ids(H.nodes, H.members);
  // Emptied after ids is built, so the answers for nodes and members must come from ids, which
  // therefore needs its own hold on the texts.
  H.nodes = {};
  H.members = {};
  // Both views go through the same resolver. The second is given a pointer to ids, which has to
  // stay alive as long as that view is used.
  const rs::BundleView bundle(T), held(H, &ids);
  rs::EdgeFragment want, got;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    rs::merge_edge_fragment(want, rs::resolve_calls_for_file(plain[i], bundle));
    rs::merge_edge_fragment(got, rs::resolve_calls_for_file(held_records[i], held));
  }
  const Json edges = rs::edge_records(want);
  EXPECT_EQ(rs::edge_records(got), edges);
  // Resolving also marks the calls in the records, so those marks must agree too.
  EXPECT_EQ(held_records, plain);
  // The calls that read the node and member tables resolved.
  const std::string text = edges.dump();
  for (const char* callee : {"a.py::C.n#Method", "a.py::C.m#Method", "a.py::f#Function",
                             "src/widget.h::Widget.area#Method"})
    EXPECT_NE(text.find(std::string("\"callee\":\"") + callee + "\""), std::string::npos) << callee << " in " << text;
}
