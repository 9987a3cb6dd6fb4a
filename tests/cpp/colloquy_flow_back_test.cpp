// The backward walk's core over JSON maps: parent chains the refiner cannot
// make, the record layout, and seen sets and chains that never change.
#include <gtest/gtest.h>

#include "colloquy/index/code_index.h"
#include "colloquy/index/flow_back.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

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
  (*index.nodes.at("a.py::C#Class.f#Method"))["group"] = "a.py::C#Class.g#Method";
  (*index.nodes.at("a.py::C#Class.g#Method"))["group"] = "a.py::C#Class.f#Method";
  EXPECT_EQ(ix::enclosing_container(index, std::string("a.py::C#Class.f#Method")), std::nullopt);
  (*index.nodes.at("a.py::C#Class.g#Method")).erase("group");
  EXPECT_EQ(ix::enclosing_container(index, std::string("a.py::C#Class.f#Method")), std::nullopt);
  (*index.nodes.at("a.py::C#Class.g#Method")).erase("UI_category");
  EXPECT_EQ(ix::enclosing_container(index, std::string("a.py::C#Class.f#Method")), "a.py::C#Class.g#Method");
}

TEST(ColloquyFlowBack, RecordKeysInOrderNoteOnlyWhenSet) {
  EXPECT_EQ(ix::to_json(ix::OriginRecord{"literal", "1", std::nullopt, {"a", "b"}}).dump(),
            R"({"kind":"literal","detail":"1","via":["a","b"]})");
  EXPECT_EQ(ix::to_json(ix::OriginRecord{"subscript", "x[0]", "why", {}}).dump(),
            R"({"kind":"subscript","detail":"x[0]","note":"why","via":[]})");
}

TEST(ColloquyFlowBack, SeenSetsAndChainsAreNeverChanged) {
  const ix::SeenSet base({ix::name_key(std::nullopt, "x")});
  const ix::SeenSet deeper = base.with(ix::field_key("a.py::C#Class", "x"));
  EXPECT_TRUE(base.contains(ix::name_key(std::nullopt, "x")));
  EXPECT_FALSE(base.contains(ix::field_key("a.py::C#Class", "x")));
  EXPECT_TRUE(deeper.contains(ix::field_key("a.py::C#Class", "x")));
  EXPECT_FALSE(deeper.contains(ix::name_key(std::string(""), "x")));  // an empty scope is not a null one
  EXPECT_NE(ix::name_key(std::string("a"), "b::c"), ix::name_key(std::string("a::b"), "c"));
  const ix::Chain one({"a"});
  const ix::Chain two = one.with("b"), other = one.with("c");
  EXPECT_EQ(one.texts(), std::vector<std::string>{"a"});
  EXPECT_EQ(two.texts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(other.texts(), (std::vector<std::string>{"a", "c"}));
}
