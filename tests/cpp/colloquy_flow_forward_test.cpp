// Forward flow and call paths over the core alone: call sites without a line
// (which the host's map builder refuses), the search's ties and cycles, and
// the early stop of a walk.
#include <gtest/gtest.h>

#include <map>

#include "colloquy/index/code_index.h"
#include "colloquy/index/flow_forward.h"
#include "colloquy/index/paths.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

// main calls load on a site without a line, catches it in data (an entry
// without a line) and later copies it into y.
const char* kMap = R"js({
  "files": [{"path": "m.py", "language": "python", "structure": [
    {"type": "Function", "name": "main", "qualified_name": "main#Function", "start_line": 10, "end_line": 20,
     "children": []},
    {"type": "Function", "name": "load", "qualified_name": "load#Function", "start_line": 1, "end_line": 2,
     "children": [], "parameters": ["p"]}]}],
  "edges": [{"caller": "m.py::main#Function", "callee": "m.py::load#Function", "sites": [{"args": "p"}]}],
  "defs": {"m.py::main#Function": {"data": [{"rhs": "load(p)", "kind": "call"}],
                                   "y": [{"line": 1, "rhs": "data", "kind": "name"}]}},
  "flow": {}, "external_calls": {}
})js";

TEST(ColloquyFlowForward, LineLessSiteIsAskedWithNullAndWalkedFromZero) {
  const Json data = Json::parse(kMap);
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  ix::TableFlowSources sources(data["flow"]);
  EXPECT_EQ(ix::receiver_at(index, "m.py::main#Function", "m.py::load#Function", Json()), "data");
  EXPECT_FALSE(ix::receiver_at(index, "m.py::main#Function", "m.py::load#Function", Json(1)));
  const Json answer = ix::forwardflow(index, sources, "load");
  EXPECT_EQ(answer["consumers"].dump(), R"([{"in":"main","at":"m.py","into":"data"}])");
  EXPECT_EQ(answer["sinks"][0].dump(),
            R"js({"kind":"assigned","detail":"y = data","via":["data = load(...) @ main:?","y = data (line 1)"]})js");
}

TEST(ColloquyFlowForward, WalkStopsWhenTheConsumerAsks) {
  const Json data = Json::parse(kMap);
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  ix::TableFlowSources sources(data["flow"]);
  int taken = 0;
  ix::walk_sinks(index, sources, "data", "m.py::main#Function", 0, 6, {}, {}, [&](Json) { return ++taken < 1; });
  EXPECT_EQ(taken, 1);  // the assigned record; the walk of y never reported
  EXPECT_EQ(ix::sinks_of_name(index, sources, "data", "m.py::main#Function", 0, 6, {}, {}).size(), 2u);
}

using Adjacency = std::map<std::string, std::vector<std::string>>;

std::optional<std::vector<std::string>> search(const std::string& src, const std::string& dst, const Adjacency& adj) {
  return ix::bfs(src, dst, [&](const std::string& id, auto&& visit) {
    if (auto it = adj.find(id); it != adj.end())
      for (const std::string& next : it->second) visit(next);
  });
}

TEST(ColloquyFlowForward, BreadthFirstSearch) {
  using Chain = std::vector<std::string>;
  EXPECT_EQ(search("s", "s", {}), Chain{"s"});
  EXPECT_FALSE(search("s", "g", {}));
  // ties go to the first listed neighbour; a longer chain found earlier loses
  EXPECT_EQ(search("s", "g", {{"s", {"a", "b"}}, {"a", {"g"}}, {"b", {"g"}}}), (Chain{"s", "a", "g"}));
  EXPECT_EQ(search("s", "g", {{"s", {"b", "a"}}, {"b", {"c"}}, {"c", {"g"}}, {"a", {"g"}}}), (Chain{"s", "a", "g"}));
  // cycles, self-loops and repeated neighbours end
  EXPECT_FALSE(search("s", "g", {{"s", {"s", "a", "a"}}, {"a", {"s", "a"}}}));
  // calls only run one way
  EXPECT_FALSE(search("s", "g", {{"g", {"s"}}}));
  EXPECT_EQ(search("g", "s", {{"g", {"s"}}}), (Chain{"g", "s"}));
}

}  // namespace

TEST(ColloquyFlowForward, HostSeenPairsNeedTwoTexts) {
  using T = ix::TextTuple;
  const std::optional<std::string> none;
  const ix::SeenPairs pairs = ix::seen_pairs({T{"s", "x"}, T{none, "y"}, T{"s", "a", "b"}, T{"s"}});
  EXPECT_EQ(pairs, (ix::SeenPairs{{"s", "x"}}));
}
