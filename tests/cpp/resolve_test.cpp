// The cross-file tables as the C++ resolver reads them: ordered hash
// containers and the class-chain lookup over C++ tables.
#include <string>

#include <gtest/gtest.h>

#include "colloquy/settings/json_tree.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/record_cuts.h"
#include "terrain2/resolve/symbols.h"

namespace rs = terrain2::resolve;

// The ordered map must remember where a key first went in: replacing a value keeps the entry's
// place, and try_emplace on a present key adds nothing.
TEST(OrderedMap, KeepsInsertionOrderAndPositionOnReplace) {
  core::OrderedMap<std::string, int> m;
  // 37 shares no factor with 200, so i * 37 % 200 takes each value from 0 to 199 once, in
  // scrambled order (0, 37, 74, ...). The 200 keys are therefore distinct, and a container that
  // sorted them would fail the order check below.
  for (int i = 0; i < 200; ++i) m.set("k" + std::to_string((i * 37) % 200), i);
  ASSERT_EQ(m.size(), 200u);
  int i = 0;
  for (const auto& e : m) EXPECT_EQ(e.key, "k" + std::to_string((i++ * 37) % 200));
  // k37 went in second, at i = 1, so it must still be entry 1 after its value is replaced.
  m.set("k37", -1);
  EXPECT_EQ(m.entry(1).key, "k37");
  EXPECT_EQ(*m.find("k37"), -1);
  EXPECT_EQ(m.find("missing"), nullptr);
  for (int j = 0; j < 200; ++j) EXPECT_TRUE(m.contains("k" + std::to_string(j)));
  auto [v, fresh] = m.try_emplace("k0");
  EXPECT_FALSE(fresh);
  EXPECT_EQ(*v, 0);
}

TEST(OrderedMap, PairKeysLookUpByViews) {
  rs::MemberTable t;
  for (int i = 0; i < 50; ++i) t.set({"C" + std::to_string(i), "m"}, "C" + std::to_string(i) + ".m");
  // cls is a string of its own, so the lookup can succeed only by comparing contents with the
  // stored key, not by sharing its storage.
  const std::string cls = "C42";
  ASSERT_NE(t.find({cls, "m"}), nullptr);
  EXPECT_EQ(*t.find({cls, "m"}), "C42.m");
  EXPECT_EQ(t.find({cls, "n"}), nullptr);
  rs::PairSet s;
  EXPECT_TRUE(s.insert({"a", "b"}));
  EXPECT_FALSE(s.insert({"a", "b"}));
  // The order within a pair counts: holding (a, b) says nothing about (b, a).
  EXPECT_FALSE(s.contains({"b", "a"}));
}

TEST(IdList, AddsUniqueIdsPastTheScanLength) {
  rs::IdList l;
  // The second round offers the same 40 ids again, so the size stays 40 only if repeats are caught
  // both near the front of the list and at its far end.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 40; ++i) l.add_unique("id" + std::to_string(i));
  ASSERT_EQ(l.size(), 40u);
  EXPECT_EQ(l[39], "id39");
  l.push_back("id0");  // a list given with a repeat keeps it
  EXPECT_EQ(l.size(), 41u);
  // The copy has to answer membership by itself. It holds id0 twice and still refuses id5, while
  // id40, one past the last id of the loop, is new to it.
  rs::IdList copy = l;
  EXPECT_FALSE(copy.add_unique("id5"));
  EXPECT_TRUE(copy.add_unique("id40"));
}

TEST(ClassChain, DiamondCycleAndDepth) {
  rs::ClassBases bases;
  // D reaches A through both B and C, and C names D as a base in turn, which closes a cycle. The
  // walk has to end all the same, with seen recording the classes it has been to.
  bases.set("D", {"B", "C"});
  bases.set("B", {"A"});
  bases.set("C", {"A", "D"});
  rs::MemberTable members;
  members.set({"A", "m"}, "A.m");
  members.set({"C", "m"}, "C.m");
  members.set({"C", "c"}, "C.c");
  rs::ChainSeen seen;
  // Bases are followed depth first in list order: D, B, A. A.m is found before C is looked at, so
  // it wins over C.m although C is nearer to D; a breadth-first walk would give C.m. The three
  // classes visited are the size checked below.
  const std::string* hit = rs::resolve_on_class_chain("D", "m", bases, members, seen);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit, "A.m");
  EXPECT_EQ(seen.size(), 3u);
  // The set belongs to the caller and still holds the classes of the last lookup, so it is emptied
  // to let the next one start with no class marked.
  seen.clear();
  EXPECT_EQ(*rs::resolve_on_class_chain("D", "c", bases, members, seen), "C.c");
  seen.clear();
  EXPECT_EQ(rs::resolve_on_class_chain("D", "none", bases, members, seen), nullptr);
  // A miss goes through the whole graph: D, B, A and C make 4, and neither the second way to A nor
  // the way back to D adds to it.
  EXPECT_EQ(seen.size(), 4u);

  rs::ClassBases deep;
  // A single line of bases from C0 to C300000, with the member on the last class alone. A lookup
  // that recursed once per class would need some 300,000 stack frames, so the walk must not deepen
  // the call stack with the chain.
  const int n = 300000;
  for (int i = 0; i < n; ++i) deep.set("C" + std::to_string(i), {"C" + std::to_string(i + 1)});
  rs::MemberTable last;
  last.set({"C" + std::to_string(n), "m"}, "found");
  rs::ChainSeen s2;
  hit = rs::resolve_on_class_chain("C0", "m", deep, last, s2);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit, "found");
}

TEST(SymbolTables, QueriesAfterABuild) {
  const core::Json results = core::Json::parse(R"([
    {"path": "a.py", "language": "python", "structure": [
      {"name": "Dog", "qualified_name": "Dog#Class", "type": "Class", "children": [
        {"name": "bark", "qualified_name": "Dog#Class.bark#Method", "type": "Method", "children": []}]}]}])");
  const rs::SymbolTables t = rs::build_symbol_indexes(results);
  EXPECT_EQ(t.parent("a.py::<module>"), nullptr);
  // Lookups give null for an unknown id, and ASSERT_NE stops the test there, where EXPECT_NE would
  // go on to dereference the null pointer.
  ASSERT_NE(t.parent("a.py::Dog#Class.bark#Method"), nullptr);
  EXPECT_EQ(*t.parent("a.py::Dog#Class.bark#Method"), "a.py::Dog#Class");
  ASSERT_NE(t.member("a.py::Dog#Class", "bark"), nullptr);
  ASSERT_NE(t.classes("Dog"), nullptr);
  EXPECT_EQ(t.classes("Dog")->front(), "a.py::Dog#Class");
  // bark is found as a member of its class, not among the top-level names, because it sits in
  // Dog's children.
  EXPECT_EQ(t.top_level("bark"), nullptr);
}

TEST(RecordCuts, WholeSetViewKeepsWhatTheTablesRead) {
  using Tree = colloquy::settings::JsonTree;
  const core::Json rec = core::Json::parse(R"j({
    "path": "a.py", "language": "python", "imports": [], "calls": [{"callee": "f"}], "mentions": [],
    "structure": [{"name": "C", "qualified_name": "C#Class", "type": "Class", "doc": "d", "start_line": 1,
                   "children": [{"name": "m", "qualified_name": "C.m#Method", "type": "Method", "signature": "()",
                                 "children": []}]}, 7],
    "_scope_defs": {"<module>": {"X": [1]}, "C.m#Method": {"y": [2]}}})j");
  // The view leaves out calls and mentions, the doc, start_line and signature of items, and the
  // scope definitions of C.m#Method, keeping those of <module>. The stray 7 in the structure list
  // passes through unchanged.
  EXPECT_EQ(rs::whole_set_view<Tree>(rec), core::Json::parse(R"j({
    "path": "a.py", "language": "python", "imports": [],
    "structure": [{"qualified_name": "C#Class", "type": "Class", "name": "C",
                   "children": [{"qualified_name": "C.m#Method", "type": "Method", "name": "m", "children": []}]}, 7],
    "_scope_defs": {"<module>": {"X": [1]}}})j"));
  // What is no map is taken whole, for the pass to report.
  core::Json odd = rec;
  odd["_scope_defs"] = "none";
  odd["structure"] = 3;
  const core::Json view = rs::whole_set_view<Tree>(odd);
  EXPECT_EQ(view["_scope_defs"], "none");
  EXPECT_EQ(view["structure"], 3);
  EXPECT_EQ(rs::whole_set_view<Tree>(core::Json::array({1})), core::Json::array({1}));
}

TEST(AncestryLinks, CallersBasesTableGrowsInPlace) {
  using Tree = colloquy::settings::JsonTree;
  const core::Json recs = core::Json::parse(R"([
    {"path": "types.rs", "language": "rust",
     "structure": [{"name": "Foo", "qualified_name": "Foo#Struct", "type": "Struct", "children": []}]},
    {"path": "ops.rs", "language": "rust", "_impl_types": ["Foo#Impl"],
     "structure": [{"name": "Foo", "qualified_name": "Foo#Impl", "type": "Impl", "children": []}]}])");
  rs::IdSet ids;
  ids.insert("types.rs::Foo#Struct");
  ids.insert("ops.rs::Foo#Impl");
  rs::NameIndex by_name;
  // The name index lists the struct but not the impl, so Foo leads from the impl in ops.rs to the
  // struct in types.rs.
  by_name["Foo"].push_back("types.rs::Foo#Struct");
  const rs::NameIndexLookup classes(by_name);
  // The struct's own list (with a base of its own) grows; the impl gets one.
  core::Json table = core::Json::parse(R"({"x": ["y"], "types.rs::Foo#Struct": ["Base"]})");
  // These are the same two entries as in table, in the resolver's own form.
  rs::ClassBases bases;
  bases.set("x", {"y"});
  bases.set("types.rs::Foo#Struct", {"Base"});
  const rs::PairSet links = rs::merge_ancestry_links_into<Tree>(table, recs, ids, bases, classes);
  // There is one link in each direction, struct to impl and impl to struct. In the table the new
  // id goes after the existing Base, and x, which has no part in this, is unchanged.
  EXPECT_EQ(links.size(), 2u);
  EXPECT_EQ(table, core::Json::parse(R"({"x": ["y"], "types.rs::Foo#Struct": ["Base", "ops.rs::Foo#Impl"],
                                         "ops.rs::Foo#Impl": ["types.rs::Foo#Struct"]})"));
}

TEST(CppOutOfLine, AssociationWritesTheCallersTables) {
  using Tree = colloquy::settings::JsonTree;
  const core::Json recs = core::Json::parse(R"([
    {"path": "src/widget.cpp", "language": "cpp",
     "imports": [{"source": "#include \"widget.h\"", "resolved": ["src/widget.h"]}],
     "structure": [{"name": "Widget::draw", "type": "Function", "qualified_name": "Widget::draw#Function$1a",
                    "children": []}]}])");
  rs::NameIndex by_name;
  by_name["Widget"].push_back("src/widget.h::Widget#Class");
  const rs::NameIndexLookup classes(by_name);
  // Both tables start as empty objects and are filled in place; they are the output this test
  // reads.
  core::Json nodes = core::Json::object(), members = core::Json::object();
  rs::associate_cpp_out_of_line<Tree>(recs, classes, nodes, members);
  EXPECT_EQ(nodes, core::Json::parse(R"({"src/widget.cpp::Widget::draw#Function$1a": "src/widget.h::Widget#Class"})"));
  // nodes leads from the function's id to its class, while members is keyed by the class id and
  // the bare method name, so Widget::draw is stored under draw.
  EXPECT_EQ(members[Tree::pair("src/widget.h::Widget#Class", "draw")], "src/widget.cpp::Widget::draw#Function$1a");
  EXPECT_EQ(members.size(), 1u);
}
