// The backward walk's core over JSON maps: parent chains the refiner cannot
// make, the record layout, and seen sets and chains that never change.
#include <gtest/gtest.h>

#include "colloquy/index/code_index.h"
#include "colloquy/index/flow_back.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

// Two sibling methods in one class. The first test rewires their group links into shapes that this
// nesting would not give.
const char* kMap = R"({
  "files": [{"path": "a.py", "language": "python", "line_count": 40, "structure": [
    {"type": "Class", "name": "C", "qualified_name": "C#Class", "start_line": 1, "end_line": 9, "children": [
      {"type": "Method", "name": "f", "qualified_name": "C#Class.f#Method", "start_line": 2, "end_line": 3,
       "children": []},
      {"type": "Method", "name": "g", "qualified_name": "C#Class.g#Method", "start_line": 4, "end_line": 5,
       "children": []}]}]}],
  "edges": [], "defs": {}
})";

}  // namespace

TEST(ColloquyFlowBack, ParentLoopAmongFunctionsEndsInNull) {
  ix::CodeIndex index = ix::build(refiner::parse(Json::parse(kMap)));
  ix::change_node(index, "a.py::C#Class.f#Method", [](Json& node) { node["group"] = "a.py::C#Class.g#Method"; });
  ix::change_node(index, "a.py::C#Class.g#Method", [](Json& node) { node["group"] = "a.py::C#Class.f#Method"; });
  // f and g now name each other as parent. The walk passes over functions in search of a
  // container, so it has to notice the repeat or it would not end.
  EXPECT_EQ(ix::enclosing_container(index, std::string("a.py::C#Class.f#Method")), std::nullopt);
  ix::change_node(index, "a.py::C#Class.g#Method", [](Json& node) { node.erase("group"); });
  // The loop is open now, but the chain ends at g, which is still a function, so there is no
  // container.
  EXPECT_EQ(ix::enclosing_container(index, std::string("a.py::C#Class.f#Method")), std::nullopt);
  ix::change_node(index, "a.py::C#Class.g#Method", [](Json& node) { node.erase("UI_category"); });
  // Without its category g no longer counts as a function, and the walk from f accepts it as the
  // container.
  EXPECT_EQ(ix::enclosing_container(index, std::string("a.py::C#Class.f#Method")), "a.py::C#Class.g#Method");
}

TEST(ColloquyFlowBack, RecordKeysInOrderNoteOnlyWhenSet) {
  EXPECT_EQ(ix::to_json(ix::OriginRecord{"literal", "1", std::nullopt, {"a", "b"}}).dump(),
            R"({"kind":"literal","detail":"1","via":["a","b"]})");
  // A note, when set, goes between detail and via. The via list is written even when empty.
  EXPECT_EQ(ix::to_json(ix::OriginRecord{"subscript", "x[0]", "why", {}}).dump(),
            R"({"kind":"subscript","detail":"x[0]","note":"why","via":[]})");
}

TEST(ColloquyFlowBack, SeenSetsAndChainsAreNeverChanged) {
  const ix::SeenSet base({ix::name_key(std::nullopt, "x")});
  // with() returns a new set and leaves base alone, so one branch of the walk cannot hide a name
  // from a sibling branch.
  const ix::SeenSet deeper = base.with(ix::field_key("a.py::C#Class", "x"));
  EXPECT_TRUE(base.contains(ix::name_key(std::nullopt, "x")));
  EXPECT_FALSE(base.contains(ix::field_key("a.py::C#Class", "x")));
  EXPECT_TRUE(deeper.contains(ix::field_key("a.py::C#Class", "x")));
  EXPECT_FALSE(deeper.contains(ix::name_key(std::string(""), "x")));  // an empty scope is not a null one
  // Joined with "::" both pairs would read a::b::c, so the key has to keep scope and name apart.
  EXPECT_NE(ix::name_key(std::string("a"), "b::c"), ix::name_key(std::string("a::b"), "c"));
  const ix::Chain one({"a"});
  // Two chains grown from the same start: neither shows the other's step, and one keeps its single
  // text.
  const ix::Chain two = one.with("b"), other = one.with("c");
  EXPECT_EQ(one.texts(), std::vector<std::string>{"a"});
  EXPECT_EQ(two.texts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(other.texts(), (std::vector<std::string>{"a", "c"}));
}

namespace {

// f(a) called by g as f(v), the site's line left out after the build (the
// host's constructor refuses such a site; the walk still meets one).
ix::CodeIndex lineless_site() {
  Json data = Json::parse(R"({
    "files": [{"path": "m.py", "language": "python", "line_count": 40, "structure": [
      {"type": "Function", "name": "f", "qualified_name": "f#Function", "start_line": 1, "end_line": 3,
       "children": [], "parameters": ["a"]},
      {"type": "Function", "name": "g", "qualified_name": "g#Function", "start_line": 10, "end_line": 20,
       "children": [], "parameters": []}]}],
    "edges": [{"caller": "m.py::g#Function", "callee": "m.py::f#Function", "sites": [{"line": 12, "args": "v"}]}],
    "defs": {"m.py::g#Function": {"v": [{"line": 11, "rhs": "1", "kind": "literal"},
                                         {"line": 15, "rhs": "2", "kind": "literal"}]}}
  })");
  ix::CodeIndex index = ix::build(refiner::parse(data));
  // Works on a copy, so the edit reaches the index only through replace().
  Json edge = index.map.edges[0].json();
  edge["sites"][0].erase("line");
  index.map.edges.replace(0, edge);
  return index;
}

}  // namespace

TEST(ColloquyFlowBack, SiteWithoutLineReadsTheLastBindingAndShowsQuestionMark) {
  const ix::CodeIndex index = lineless_site();
  const ix::Origins got =
      ix::origins_of_name(index, "a", std::string("m.py::f#Function"), 5, 6, ix::SeenSet(), ix::Chain());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail, "2");
  // The question mark stands for the missing site line. The second step still has its line, since
  // that comes from the binding in defs.
  EXPECT_EQ(got[0].via, (std::vector<std::string>{"param a <- v @ g#Function:?", "v@g#Function <- 2 (line 15)"}));
}

TEST(ColloquyFlowBack, FeedWithoutLineIsAtThePathAndWalkedLate) {
  const ix::CodeIndex index = lineless_site();
  const Json out = ix::backflow(index, "m.py::f#Function");
  // With a line missing, the place is the bare path of the caller's file, with no line part after
  // it.
  EXPECT_EQ(out["feeds"].dump(), R"({"a":[{"from":"g","expr":"v","at":"m.py"}]})");
  EXPECT_EQ(out["origins"]["a"][0]["detail"], "2");
  EXPECT_EQ(ix::backflow_feeds(index, "m.py::f#Function"), out["feeds"]);  // profile's fed_by reads these
}

TEST(ColloquyFlowBack, EveryStepOverOneMap) {
  Json data = Json::parse(R"json({
    "files": [{"path": "m.py", "language": "python", "line_count": 40,
      "imports": [{"source": "from .util import load", "resolved": ["util.py"]}, {"source": "import os"}],
      "structure": [
        {"type": "Class", "name": "W", "qualified_name": "W#Class", "start_line": 1, "end_line": 9, "children": [
          {"type": "Method", "name": "run", "qualified_name": "W#Class.run#Method", "start_line": 2, "end_line": 3,
           "children": [], "parameters": ["self"]}]},
        {"type": "Function", "name": "top", "qualified_name": "top#Function", "start_line": 20, "end_line": 30,
         "children": [], "parameters": []}]},
      {"path": "util.py", "language": "python", "line_count": 3, "structure": []}],
    "edges": [],
    "defs": {"m.py::W#Class": {"a": [{"line": 3, "rhs": "1", "kind": "literal", "scope": "W#Class.run#Method"},
                                     {"line": 4, "rhs": "v + load", "kind": "expr"}]},
             "m.py::<module>": {"K": [{"line": 1, "rhs": "f()", "kind": "call"}]}}
  })json");
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  const ix::Scope run = std::string("m.py::W#Class.run#Method");
  // the names in code-point order, self a noise word
  const ix::Origins got = ix::origins_of_expr(index, "top + K + os + nothing + self", run, 9, 6, ix::SeenSet(),
                                              ix::Chain({"s"}));
  std::vector<std::string> kinds;
  for (const ix::OriginRecord& r : got) kinds.push_back(r.kind + " " + r.detail);
  // Five names give four records. K is found in the module scope although the walk starts in a
  // method, and ends at the call to f, which the map does not define. The name nothing has no
  // binding, import or symbol and is reported as unknown instead of being dropped.
  EXPECT_EQ(kinds, (std::vector<std::string>{"external_return return of f(...)", "unknown_name nothing",
                                             "external_import import os", "symbol m.py::top#Function"}));
  // shape only: a text opening with a receiver read and holding no call is one attribute
  const ix::Origins read = ix::origins_of_expr(index, "self.a + top", run, 9, 6, ix::SeenSet(), ix::Chain());
  ASSERT_EQ(read.size(), 1u);
  // All that follows "self." is taken as the field name, here "a + top". No such field exists, so
  // the result is unknown although both a and top are in the map.
  EXPECT_EQ(read[0].kind + " " + read[0].detail, "field_unknown m.py::W#Class::a + top");
  const ix::Origins field =
      ix::origins_of_field(index, "m.py::W#Class", "a", 6, ix::SeenSet(), ix::Chain());
  ASSERT_EQ(field.size(), 3u);
  EXPECT_EQ(field[0].via, std::vector<std::string>{"a@W#Class <- 1 (line 3) (one of 2 writers)"});
  // The import's resolved file supplies the path. The name is not looked for there: util.py has an
  // empty structure.
  EXPECT_EQ(field[1].detail, "load <- util.py::load");
  EXPECT_EQ(field[2].kind + " " + field[2].detail, "unknown_name v");  // in the container's own scope
}

TEST(ColloquyFlowBack, HostSeenSetsKeepOnlyTheirTwoShapes) {
  using T = ix::TextTuple;
  const std::optional<std::string> none;
  // A pair with a name becomes a name key, where the scope may be null, and a triple that starts
  // with "field" and names a class becomes a field key. The rest, including the one-item and empty
  // tuples, is dropped without an error.
  const ix::SeenSet seen = ix::seen_set({T{none, "x"}, T{"s", "y"}, T{"field", "C", "f"}, T{"field", none, "g"},
                                         T{"s", none}, T{"other", "C", "h"}, T{"s"}, T{}});
  EXPECT_TRUE(seen.contains(ix::name_key(ix::Scope(), "x")));
  EXPECT_TRUE(seen.contains(ix::name_key(std::string("s"), "y")));
  EXPECT_TRUE(seen.contains(ix::field_key("C", "f")));
  // The triple starting with "other" has the right length but the wrong first item, so it must not
  // be read as a field.
  EXPECT_FALSE(seen.contains(ix::field_key("C", "h")));
  // A null name is dropped, not turned into an empty one.
  EXPECT_FALSE(seen.contains(ix::name_key(std::string("s"), "")));
}
