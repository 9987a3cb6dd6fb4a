// The dispatch tier and the queries over it in the index's core: the cases
// the host cannot reach (an override that is no node, a direction that is
// not a text) and the small helpers.
#include <gtest/gtest.h>

#include <string>

#include "colloquy/index/call_tree.h"
#include "colloquy/index/callers.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/dispatch.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

// The children start empty; fan adds the methods to its classes afterwards.
Json item(const std::string& kind, const std::string& name, const std::string& qualified, int line) {
  return Json{{"type", kind}, {"name", name}, {"qualified_name", qualified}, {"start_line", line},
              {"end_line", line + 1}, {"children", Json::array()}};
}

// Must spell the id just as fan builds it from path and qualified name, or the lookups below miss.
std::string method(const std::string& cls) { return "m.py::" + cls + "#Class.run#Method"; }

// Two digits keep text order equal to number order up to 99: S02 sorts before S10.
std::string sub(int i) { return (i < 10 ? "S0" : "S") + std::to_string(i); }

// A declares run, and so does each of its `n` subclasses; x calls A.run.
ix::CodeIndex fan(int n) {
  Json structure = Json::array();
  Json inheritance = Json::array();
  int line = 1;
  // Starting at -1 puts the base A first, with no inheritance row of its own. Lines run on through
  // all items: for n = 1, A is at 1, its run at 2, S00 at 3, its run at 4 and x at 5.
  for (int i = -1; i < n; ++i) {
    const std::string cls = i < 0 ? "A" : sub(i);
    Json c = item("Class", cls, cls + "#Class", line++);
    c["children"].push_back(item("Method", "run", cls + "#Class.run#Method", line++));
    structure.push_back(c);
    if (i >= 0) inheritance.push_back({{"subclass", "m.py::" + cls + "#Class"}, {"base", "m.py::A#Class"}});
  }
  structure.push_back(item("Function", "x", "x#Function", line));
  // The one call edge goes to A.run. The overrides are not mentioned as callees, so what the index
  // knows of them comes from the inheritance rows.
  Json data = {{"files", Json::array({{{"path", "m.py"}, {"structure", structure}}})},
               {"edges", Json::array({{{"caller", "m.py::x#Function"}, {"callee", method("A")},
                                       {"sites", Json::array()}}})},
               {"inheritance", inheritance}};
  return ix::build(refiner::parse(data));
}

}  // namespace

TEST(ColloquyDispatch, ShortIdAndConstructorLabels) {
  EXPECT_EQ(ix::short_id("m.py::A#Class.run#Method"), "A#Class.run#Method");
  // The cut is at the last separator, so a C++ namespace is dropped along with the path.
  EXPECT_EQ(ix::short_id("a.cpp::ns::f#Function"), "f#Function");
  EXPECT_EQ(ix::short_id("no-separator"), "no-separator");
  for (const char* label : {"constructor", "initialize", "new", "__new__", "__init__"})
    EXPECT_TRUE(ix::is_ctor_label(label)) << label;
  EXPECT_FALSE(ix::is_ctor_label("init"));
}

TEST(ColloquyDispatch, OverridesAreCutAtTwentyBeforeTheNodeCheck) {
  // One subclass more than the limit of twenty, so that the cut has something to remove.
  ix::CodeIndex index = fan(21);
  ASSERT_EQ(index.overridden_by.find(method("A"))->size(), 21u);
  // The 21 overrides share a single candidate edge for their base. It has index 0 because the
  // input map brings no candidate edges.
  ASSERT_EQ(index.map.candidate_edges.size(), 1u);
  EXPECT_EQ(index.dispatch_first_candidate, 0u);
  EXPECT_EQ(index.dispatch_candidate_bases, std::vector<std::string>{method("A")});
  // the first listed override stops being a node: 19 of the first 20 remain
  const std::string first = index.overridden_by.find(method("A"))->front();
  index.nodes.erase(first);
  Json answer = ix::get_callers(index, method("A"));
  // overridden_by still lists the erased id. Were nodes checked before the cut, the 21st override
  // would move up and 20 rows would remain.
  EXPECT_EQ(answer["overridden_by"].size(), 19u);
  for (const Json& row : answer["overridden_by"]) EXPECT_NE(row["id"], first);
}

TEST(ColloquyDispatch, OverridesThatAreNoNodesLeaveAnEmptyList) {
  ix::CodeIndex index = fan(1);
  index.nodes.erase(method(sub(0)));
  Json answer = ix::get_callers(index, method("A"));
  // The note depends on overrides being listed, not on any row surviving the node check, so it
  // appears beside an empty list.
  EXPECT_EQ(answer["overridden_by"], Json::array());
  EXPECT_EQ(answer["override_note"],
            "subclasses override this -- the callers above may dispatch to those overrides at runtime instead of "
            "this body");
}

TEST(ColloquyDispatch, ADirectionThatIsNoTextIsRefusedAfterResolution) {
  ix::CodeIndex index = fan(1);
  // The last argument is a JSON false where a text is expected; it gets the same error message
  // that names the two valid words.
  EXPECT_EQ(ix::call_tree(index, "m.py::x#Function", std::nullopt, false)["error"],
            "direction must be 'forward' (callees) or 'reverse' (callers)");
  // The direction is just as wrong here, yet the unknown symbol is what gets reported, which shows
  // that it is resolved first.
  EXPECT_EQ(ix::call_tree(index, "nosuch", std::nullopt, false)["error"], "no symbol matching 'nosuch'");
}

