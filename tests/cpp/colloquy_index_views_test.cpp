// The index's flows over host records, run over core values: the observed
// stamps set on the node records in place, the rows that show them, and the
// dependency listing's answer around the host's own surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "colloquy/index/callers.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/dependencies.h"
#include "colloquy/index/directory.h"
#include "colloquy/index/flow_back.h"
#include "colloquy/index/host_queries.h"
#include "colloquy/index/markup_tree.h"
#include "colloquy/index/members.h"
#include "colloquy/index/observed.h"
#include "colloquy/index/record_tables.h"
#include "colloquy/index/rows.h"
#include "colloquy/index/tree_sources.h"
#include "colloquy/settings/json_tree.h"
#include "core/errors.h"
#include "refiner/enriched.h"

using core::Json;
using Tree = colloquy::settings::JsonTree;
namespace ix = colloquy::index;

namespace {

// The path and qualified name of map_data's function joined by "::". Node records are keyed by
// this text, so a rename in the map has to be made here too.
const char* kF = "a.py::f#Function";

// The map names one function and no edges, yet the tests also find a node "a.py::<module>": the
// parse adds a module node for the file, which has no entry under structure.
Json map_data() {
  return Json::parse(R"({
    "root": "/r",
    "files": [{"path": "a.py", "line_count": 40, "language": "python",
               "structure": [{"type": "Function", "name": "f", "qualified_name": "f#Function",
                              "start_line": 3, "end_line": 9, "children": []}]}],
    "edges": []
  })");
}

}  // namespace

TEST(ColloquyIndexViews, StampsGoOnTheRecordsAndComeOff) {
  Json enriched = refiner::parse(map_data());
  // Taken before the next line moves enriched away, after which it must not be read.
  Json nodes = enriched.at("symbols");
  ix::CodeIndex index = ix::build(std::move(enriched));
  Json stamped = Tree::new_set();
  const Json merged = Json::parse(R"({"collapsed": [{"callee": "a.py::f#Function"}, {"callee": "nowhere"}],
                                      "dynamic": [{"callee": "a.py::<module>"}, {"callee": "a.py::f#Function"}]})");
  // f is first stamped from collapsed and then again from dynamic, so its final reason tells which
  // list was applied last.
  ix::stamp_run<Tree>(index, nodes, stamped, merged);
  // a later list's stamp replaces an earlier one; an id not among the nodes is passed over
  EXPECT_EQ(nodes.at(kF).at("observed").dump(), R"({"reason":"dynamic"})");
  EXPECT_EQ(nodes.at("a.py::<module>").at("observed").dump(), R"({"reason":"dynamic"})");
  // f is stamped twice but is in the set once, at its first place. "nowhere" is not recorded, so
  // the set handed to clear_stamps names existing records.
  EXPECT_EQ(stamped.dump(), R"(["a.py::f#Function","a.py::<module>"])");
  // The index holds a stamp of its own beside the one on the node record; brief reads the index's,
  // so a run has to set both.
  EXPECT_EQ(ix::brief(index, kF).at("observed").dump(), R"({"reason":"dynamic"})");

  // The returned set replaces the old one. Stamps come off both the node records and the index,
  // which the checks below read separately.
  stamped = ix::clear_stamps<Tree>(index, nodes, stamped);
  EXPECT_TRUE(stamped.empty());
  EXPECT_FALSE(nodes.at(kF).contains("observed"));
  EXPECT_FALSE(ix::brief(index, kF).contains("observed"));

  // absent or null lists stamp nothing; a record without a callee raises
  ix::stamp_run<Tree>(index, nodes, stamped, Json::parse(R"({"collapsed": null})"));
  EXPECT_TRUE(stamped.empty());
  EXPECT_THROW(ix::stamp_run<Tree>(index, nodes, stamped, Json::parse(R"({"dynamic": [{}]})")), core::KeyError);
}

TEST(ColloquyIndexViews, RowsShowTheRecordsOwnStamp) {
  Json enriched = refiner::parse(map_data());
  Json nodes = enriched.at("symbols");
  ix::CodeIndex index = ix::build(std::move(enriched));
  // This stamps the index alone; the node record stays bare until the test writes a value of its
  // own to it.
  ix::stamp_observed(index, kF, "collapse");
  const Json row = ix::brief(index, kF);
  // the record's value is shown, not the core's; a record without one shows none
  nodes[kF]["observed"] = Json::parse(R"({"reason": "collapse", "run": 2})");
  // The extra "run" key exists on the host record alone, so its presence in the row proves where
  // the value came from.
  EXPECT_EQ(ix::node_row<Tree>(row, nodes, kF).at("observed").dump(), R"({"reason":"collapse","run":2})");
  EXPECT_EQ(ix::stamped_row<Tree>(row, nodes).at("observed").dump(), R"({"reason":"collapse","run":2})");
  nodes[kF].erase("observed");
  EXPECT_FALSE(ix::node_row<Tree>(row, nodes, kF).contains("observed"));
  // Here the two helpers part: with no stamp on the record, node_row drops the row's stamp, while
  // stamped_row leaves the row's own {"reason":"collapse"} in place.
  EXPECT_EQ(ix::stamped_row<Tree>(row, nodes).at("observed").dump(), R"({"reason":"collapse"})");
  // a row without a stamp stays as it is
  ix::clear_observed(index, kF);
  nodes[kF]["observed"] = Json::parse(R"({"reason": "dynamic"})");
  // The row is made afresh because the earlier one still carries the stamp it was built with. The
  // record's "dynamic" is not added to a row that has none.
  EXPECT_FALSE(ix::stamped_rows<Tree>(Json::array({ix::brief(index, kF)}), nodes).at(0).contains("observed"));
  EXPECT_THROW(ix::node_row<Tree>(row, nodes, "a.py::g"), core::KeyError);
}

TEST(ColloquyIndexViews, WholeDependencies) {
  const Json surface = Json::parse(R"({"requests": ["get"], "unresolved_imports": ["yaml"]})");
  // The unresolved_imports key sits inside the surface but is an entry of its own in the answer,
  // so "yaml" must not show up as a package under third_party.
  const Json out = ix::whole_dependencies<Tree>(surface, true, false);
  EXPECT_EQ(out.dump(), R"({"third_party":{"requests":["get"]},"unresolved_imports":["yaml"],"see_also":")" +
                            std::string(ix::kSeeUnlisted) + "\"}");
  EXPECT_TRUE(surface.contains("unresolved_imports"));  // the index's own surface is kept whole
  // An object with nothing but an empty unresolved list, a null and a value that is no object are
  // treated alike: the answer is the note alone.
  for (const char* empty : {R"({"unresolved_imports": []})", "null", "[1]"})
    EXPECT_EQ(ix::whole_dependencies<Tree>(Json::parse(empty), false, false).dump(),
              R"({"note":")" + std::string(ix::kNoThirdParty) + "\"}")
        << empty;
}

TEST(ColloquyIndexViews, TargetDependencies) {
  ix::DependencyTarget t;
  t.target = Json::parse(R"({"id": "a.py::f#Function"})");
  t.file_path = "a.py";
  t.scopes = {"a.py::f#Function"};
  // The list holds another path, an entry that is no record and two records of a.py, so the search
  // has to skip "odd" without failing and stop at n 1.
  const Json files = Json::parse(R"([{"path": "b.py"}, "odd", {"path": "a.py", "n": 1}, {"path": "a.py", "n": 2}])");
  const Json calls = Json::parse(R"({"a.py::f#Function": [{"name": "requests.get"}], "a.py::<module>": []})");
  Json seen_records, seen_calls;
  const auto surface_of = [&](const Json& records, const Json& c) {
    seen_records = records;
    seen_calls = c;
    return Json::parse(R"({"requests": ["get"], "unresolved_imports": []})");
  };
  const Json out = ix::target_dependencies<Tree>(t, files, calls, false, surface_of);
  // The builder returned an empty unresolved_imports, and the answer leaves the key out rather
  // than showing an empty list.
  EXPECT_EQ(out.dump(), R"({"target":{"id":"a.py::f#Function"},"third_party":{"requests":["get"]}})");
  EXPECT_EQ(seen_records.dump(), R"([{"path":"a.py","n":1}])");  // the first record of the path
  // Calls are narrowed to the target's scopes: "a.py::<module>" has an entry in the table but is
  // not in t.scopes, so it is not passed on.
  EXPECT_EQ(seen_calls.dump(), R"({"a.py::f#Function":[{"name":"requests.get"}]})");

  // no record of the path: no surface is made
  seen_records = nullptr;
  t.file_path = "c.py";
  EXPECT_EQ(ix::target_dependencies<Tree>(t, files, calls, false, surface_of).at("note"),
            ix::kNoThirdPartyForTarget);
  // The variable was reset to null before the call, so a null here means the builder did not run.
  EXPECT_TRUE(seen_records.is_null());
  // a scope without external calls raises
  t.file_path = "a.py";
  t.scopes = {"a.py::g"};
  // The path is a.py again, so a record is found and the failure comes from "a.py::g" having no
  // key in calls. An empty list, as the module scope has, would be a valid entry.
  EXPECT_THROW(ix::target_dependencies<Tree>(t, files, calls, false, surface_of), core::KeyError);
}

namespace {

Json node(const std::string& kind, const std::string& name, const std::string& qualified, int line) {
  // The qualified name is taken as given and not built from name, so callers must keep the two in
  // step. children starts as an empty array for methods to be pushed into.
  return Json{{"type", kind}, {"name", name}, {"qualified_name", qualified}, {"start_line", line},
              {"end_line", line + 1}, {"children", Json::array()}};
}

// A and its subclass S declare run; x calls A.run; m.py imports os; the
// module binds K.
Json dispatch_map() {
  Json a = node("Class", "A", "A#Class", 1), s = node("Class", "S", "S#Class", 3);
  // Methods are pushed before the classes go into the files array, so that the array receives them
  // complete.
  a["children"].push_back(node("Method", "run", "A#Class.run#Method", 2));
  s["children"].push_back(node("Method", "run", "S#Class.run#Method", 4));
  // n.py has no imports key and an empty structure; the tables must still give it an entry, with
  // an empty list.
  Json files = Json::array({{{"path", "m.py"}, {"imports", Json::parse(R"([{"source": "os"}])")},
                             {"structure", Json::array({a, s, node("Function", "x", "x#Function", 6)})}},
                            {{"path", "n.py"}, {"structure", Json::array()}}});
  return {{"files", files},
          {"edges", Json::parse(R"([{"caller": "m.py::x#Function", "callee": "m.py::A#Class.run#Method",
                                     "sites": [{"line": 7}]}])")},
          {"inheritance", Json::parse(R"([{"subclass": "m.py::S#Class", "base": "m.py::A#Class"}])")},
          {"defs", Json::parse(R"({"m.py::<module>": {"K": [{"line": 1, "rhs": "1", "kind": "literal"}]}})")}};
}

}  // namespace

TEST(ColloquyIndexViews, RecordTablesHandOutTheRecordsOwnValues) {
  Json host = refiner::parse(dispatch_map());
  // The index gets its own copy, since host is read again below and has fields erased from its
  // edge.
  const ix::CodeIndex index = ix::build(Json(host));
  EXPECT_EQ(ix::imports_by_file<Tree>(index, host.at("files")).dump(),
            R"({"m.py":[{"source":"os"}],"n.py":[]})");
  // The table's key is the caller and callee pair written as JSON text, which is why its quotes
  // appear escaped in the dump.
  EXPECT_EQ(ix::edge_sites<Tree>(index, host.at("edges")).dump(),
            R"({"[\"m.py::x#Function\",\"m.py::A#Class.run#Method\"]":[{"line":7}]})");
  const Json bindings = ix::bindings<Tree>(index, host.at("defs"));
  // An assertion that stops the test, because the next line reads the first element.
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings.begin()->dump(),
            R"({"scope":"m.py::<module>","name":"K","seq":[{"line":1,"rhs":"1","kind":"literal"}]})");

  // the candidate entry through the override takes the proven edge's sites
  Json candidates = Json::array();
  ix::append_candidate_entries<Tree>(index, candidates, host.at("edges"));
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].at("caller"), "m.py::x#Function");
  EXPECT_EQ(candidates[0].at("sites").dump(), R"([{"line":7}])");
  // an edge record without its texts is keyed by the core's pair; sites absent read as a new list
  host["edges"][0].erase("caller");
  host["edges"][0].erase("sites");
  // The key is the same as before the erase: the index was built while the edge still had its
  // caller and supplies the pair.
  EXPECT_EQ(ix::edge_sites<Tree>(index, host.at("edges")).dump(),
            R"({"[\"m.py::x#Function\",\"m.py::A#Class.run#Method\"]":[]})");
  candidates = Json::array();
  ix::append_candidate_entries<Tree>(index, candidates, host.at("edges"));
  EXPECT_EQ(candidates[0].at("sites"), Json::array());
}

TEST(ColloquyIndexViews, SourcesReadTheTablesEntryByEntry) {
  const Json tables = Json::parse(R"({
    "defs": {"m.py::<module>": {"K": [{"line": 1}]}},
    "imports_by_file": {"m.py": [{"source": "os"}]},
    "candidates_by_caller": {"m.py::x": [{"caller": "m.py::x"}]},
    "candidate_callers_of": {"m.py::A.run": ["m.py::x", 3, "m.py::y"]}
  })");
  std::vector<std::string> asked;
  // The reader logs the names it is asked for, so the test can see that tables are fetched by the
  // lookups.
  const auto sources = ix::card_sources<Tree>([&](const char* name) {
    asked.push_back(name);
    return tables.at(name);
  });
  const std::string m_scope = "m.py::<module>", n_scope = "n.py::<module>", name = "K";
  EXPECT_EQ(sources.binding_seq(ix::Binding{m_scope, name}).dump(), R"([{"line":1}])");
  EXPECT_EQ(sources.binding_seq(ix::Binding{n_scope, name}), Json::array());
  // A missing entry reads as the empty value of its table's shape: an object here, as a scope's
  // definitions are keyed by name, and an array for the list lookups.
  EXPECT_EQ(sources.scope_defs("n.py::<module>"), Json::object());
  EXPECT_EQ(sources.file_imports("m.py").dump(), R"([{"source":"os"}])");
  EXPECT_EQ(sources.file_imports("n.py"), Json::array());
  EXPECT_EQ(sources.candidate_entries("m.py::y"), Json::array());
  // only the texts among the callers
  EXPECT_EQ(sources.candidate_callers("m.py::A.run"), (std::vector<std::string>{"m.py::x", "m.py::y"}));
  EXPECT_TRUE(sources.candidate_callers("m.py::B.run").empty());
  EXPECT_EQ(asked.back(), "candidate_callers_of");  // each table asked for when it is read

  std::vector<std::string> locks;
  // A lock in name only: it counts how often it is entered and runs the work at once, so flow
  // reads can be counted.
  const auto locked = [&](const auto& f) {
    locks.push_back("lock");
    f();
  };
  ix::TreeFlowSources<Tree, decltype(locked)> flow(Json::parse(R"({"m.py::f": [{"line": 2}], "m.py::g": null})"),
                                                   locked);
  // Null means no flow, so the pointer is checked before the next line reads through it. A scope
  // stored as null and a missing scope both answer null.
  ASSERT_NE(flow.scope_flow("m.py::f"), nullptr);
  EXPECT_EQ(flow.scope_flow("m.py::f")->dump(), R"([{"line":2}])");
  EXPECT_EQ(flow.scope_flow("m.py::g"), nullptr);
  EXPECT_EQ(flow.scope_flow("m.py::h"), nullptr);
  // Four lookups over three scopes: f is asked twice but locked once, while g and h take one lock
  // each even though they yield nothing.
  EXPECT_EQ(locks.size(), 3u);  // one conversion per scope, kept for the query
}

TEST(ColloquyIndexViews, MarkupQueriesOverTheAnchorIndex) {
  const Json artifact = Json::parse(R"({
    "files": {"page.html": {"source": "html", "elements": [1, 2], "rules": null}},
    "anchors": {"page.html#main": {"name": "main", "kind": "id", "declared": [1], "styled": [1, 2]},
                "page.html#main-nav": {"name": "main-nav", "kind": "id"},
                "page.html#x": {"kind": "class"}}
  })");
  // The counts are list lengths: two elements give 2, a null rules gives 0 and the missing js_refs
  // gives 0.
  EXPECT_EQ(ix::markup_list_files<Tree>(artifact).dump(),
            R"({"markup_files":{"page.html":{"source":"html","elements":2,"rules":0,"js_refs":0}},"total_anchors":3})");
  // anchors may be absent here without an error, whereas the last check of this test shows that
  // files is required.
  EXPECT_EQ(ix::markup_list_files<Tree>(Json::parse(R"({"files": {}})")).at("note"), ix::kNoMarkup);
  // one anchor: its own card; an exact name among several picks it
  EXPECT_EQ(ix::markup_get_definition<Tree>(artifact, "page.html#main-nav"), artifact["anchors"]["page.html#main-nav"]);
  EXPECT_EQ(ix::markup_get_definition<Tree>(artifact, "nowhere").at("error"), ix::no_anchor_error("nowhere"));
  const Json found = ix::markup_find_anchor<Tree>(artifact, "main");
  // "main" matches "main" and "main-nav". The third anchor has no name field and must neither
  // match nor raise.
  ASSERT_EQ(found.at("matches").size(), 2u);
  // Lists are reduced to their lengths in a match: declared [1] gives 1, styled [1, 2] gives 2,
  // and the absent grabbed gives 0.
  EXPECT_EQ(found["matches"][0].dump(),
            R"({"key":"page.html#main","kind":"id","name":"main","declared":1,"styled":2,"grabbed":0})");
  EXPECT_THROW(ix::markup_list_files<Tree>(Json::parse(R"({"anchors": {}})")), core::KeyError);
}

TEST(ColloquyIndexViews, DirectoryListingShowsTheRowsOrThePaths) {
  const Json meta = Json::parse(R"([{"path": "src/a.py", "lines": 3}, {"path": "src/sub/b.py"}, {"path": "c.py"}])");
  const Json out = ix::list_files<Tree>("src", meta, false);
  // Of the three paths only src/a.py lies directly in src. src/sub/b.py is one level deeper and
  // belongs to the subdirs, and c.py is outside. The row keeps its other fields, here lines.
  EXPECT_EQ(out.at("files").dump(), R"([{"path":"src/a.py","lines":3}])");
  const ix::DirectoryLevel level = ix::directory_level("src", {"src/a.py", "src/sub/b.py", "c.py"});
  EXPECT_EQ(out.at("subdirs"), ix::directory_answer(level, false).at("subdirs"));
  // With the flag set the input is plain path texts, each turned into a row with just a path. The
  // empty directory name means the top level, so src/a.py is not listed as a file.
  const Json raw = ix::list_files<Tree>("", Json::parse(R"(["c.py", "src/a.py"])"), true);
  EXPECT_EQ(raw.at("files").dump(), R"([{"path":"c.py"}])");
}

namespace {

// The module's calls as a construction asks for them.
struct FakeCalls {
  std::vector<std::string> asked;
  Json parse(const Json& data) {
    // The real parser does the work, so the members set from it have the shape the later steps of
    // the test need.
    asked.push_back("parse");
    return refiner::parse(data);
  }
  Json call_edges(const Json&) {
    asked.push_back("call_edges");
    // A marker value no parser would give, which shows that the edges member comes from this call
    // and not from the map.
    return Json::array({"edges"});
  }
  // The prefix marks a value that went through this conversion. The call is not logged, so asked
  // holds only parse and call_edges.
  Json path(const Json& v) { return "P:" + v.get<std::string>(); }
};

}  // namespace

TEST(ColloquyIndexViews, MembersFromTheMapAndTheCore) {
  Json data = dispatch_map();
  data["root"] = "/r";
  // Set before the members are made, so both the null resolved and the entry that is no record
  // pass through the parser into enriched.
  data["files"][0]["imports"] = Json::parse(R"([{"source": "os", "resolved": null, "names": ["path"]}, "odd"])");
  FakeCalls calls;
  ix::MemberTable<Tree> mb;
  ix::set_shared_members<Tree>(mb, calls, data, nullptr);
  // Checked before the second call, as the log is not cleared and would grow. The order matters:
  // parse comes first.
  EXPECT_EQ(calls.asked, (std::vector<std::string>{"parse", "call_edges"}));
  EXPECT_EQ(mb.at("source_root"), "P:/r");  // the map's root without an argument
  EXPECT_EQ(mb.at("edges"), Json::array({"edges"}));
  EXPECT_TRUE(mb.at("_markup").is_null());
  // A given root wins over the "/r" that the map still holds.
  ix::set_shared_members<Tree>(mb, calls, data, "/given");
  EXPECT_EQ(mb.at("source_root"), "P:/given");
  data["root"] = "";
  ix::set_shared_members<Tree>(mb, calls, data, nullptr);
  EXPECT_TRUE(mb.at("source_root").is_null());  // an empty root is none

  // the core's copy: an import that is no record read as an empty one, no imports as an empty list, the flow
  // map left out
  const Json copy = ix::core_copy<Tree>(mb.at("enriched"));
  // "odd" becomes {} instead of being dropped, so the imports keep their count and positions.
  EXPECT_EQ(copy["files"][0].at("imports").dump(), R"([{"source":"os","resolved":null,"names":["path"]},{}])");
  EXPECT_EQ(copy.at("flow"), Json::object());
  EXPECT_EQ(copy["files"][1].at("imports"), Json::array());
  // The definitions and external calls are left null in this copy; late_copy, checked next,
  // carries the definitions.
  EXPECT_TRUE(copy.at("defs").is_null() && copy.at("external_calls").is_null());
  EXPECT_EQ(ix::late_copy<Tree>(mb.at("enriched")).at("defs"), mb.at("enriched").at("defs"));
  Json no_symbols = mb.at("enriched");
  no_symbols.erase("symbols");
  EXPECT_THROW(ix::core_copy<Tree>(no_symbols), core::KeyError);

  const ix::CodeIndex index = ix::build(Json(mb.at("enriched")));
  ix::set_late_members<Tree>(mb);
  EXPECT_EQ(mb.at("unindexed"), Json::array());
  EXPECT_EQ(mb.at("defs"), mb.at("enriched").at("defs"));

  // the derived tables, from the core's tables and the host's records
  std::vector<std::string> asked;
  // The log shows which host records a table needs. defs is read from the member table, the others
  // from the enriched map.
  const auto records = [&](std::string_view name) {
    asked.emplace_back(name);
    return name == "defs" ? mb.at("defs") : mb.at("enriched").at(std::string(name));
  };
  EXPECT_EQ(ix::derived_table<Tree>(index, "callers_of", records).dump(),
            R"({"m.py::A#Class.run#Method":["m.py::x#Function"]})");
  // This table and dispatch_bases_of are the same relation read both ways: A.run to the S.run that
  // overrides it, and S.run back to A.run.
  EXPECT_EQ(ix::derived_table<Tree>(index, "overridden_by", records).dump(),
            R"({"m.py::A#Class.run#Method":["m.py::S#Class.run#Method"]})");
  EXPECT_EQ(ix::derived_table<Tree>(index, "dispatch_bases_of", records).dump(),
            R"({"m.py::S#Class.run#Method":["m.py::A#Class.run#Method"]})");
  // The host's own record is handed out, so "odd" is still there, unlike in the core's copy above.
  EXPECT_EQ(ix::derived_table<Tree>(index, "imports_by_file", records).dump(),
            R"({"m.py":[{"source":"os","resolved":null,"names":["path"]},"odd"],"n.py":[]})");
  // Keyed by file path, not by scope: the "m.py::<module>" of defs becomes "m.py".
  EXPECT_EQ(ix::derived_table<Tree>(index, "module_defs", records).dump(),
            R"({"m.py":{"K":[{"line":1,"rhs":"1","kind":"literal"}]}})");
  // Five tables were made but two reads logged: the caller and override tables come from the index
  // alone, imports_by_file asks for files and module_defs for defs.
  EXPECT_EQ(asked, (std::vector<std::string>{"files", "defs"}));
  // "nodes" is not a table derived here. The name is refused with std::out_of_range, not with the
  // KeyError that a missing field gives.
  EXPECT_THROW(ix::derived_table<Tree>(index, "nodes", records), std::out_of_range);

  ix::MentionIndex mentions;
  // Mentions refer to ids by number, so an id has to be registered before add can use it;
  // mention_lists turns the numbers back into texts.
  const std::uint32_t a = mentions.new_id("m.py::A#Class"), x = mentions.new_id("m.py::x#Function");
  mentions.add("A", a);
  mentions.add("run", a);
  mentions.add("run", x);
  EXPECT_EQ(ix::mention_lists<Tree>(mentions).dump(),
            R"({"A":["m.py::A#Class"],"run":["m.py::A#Class","m.py::x#Function"]})");
}

namespace {

// An index's host over core values: its members, and what was asked of it in turn.
struct FakeIndexHost {
  Json members;
  std::vector<std::string> asked;
  Json member(const char* name) {
    // Logged before the read, so the log also shows a request for a member that turns out to be
    // missing.
    asked.push_back(std::string("member ") + name);
    return members.at(name);
  }
  // Writes to the same table that member reads, so a value kept by one query is found by the next.
  // Keeping is not logged.
  void keep(const char* name, Json v) { members[name] = std::move(v); }
  bool aliasing() { return false; }
  template <class F>
  auto released(F&& f) {
    // Logged before f runs, so the place of "released" in the log shows what was read ahead of the
    // released work.
    asked.push_back("released");
    return f();
  }
  Json third_party(const Json& records, const Json&) {
    // Reads the first record's path, so this must be called with at least one record.
    asked.push_back("third_party of " + records[0].at("path").get<std::string>());
    return Json::parse(R"({"requests": ["get"]})");
  }
  Json scan_markup(const Json& root, const Json&) {
    asked.push_back("scan " + root.get<std::string>());
    return Json::parse(R"({"files": {"p.html": {}}, "anchors": {}})");
  }
  Json list_member(const char* name) { return member(name); }
  std::vector<std::string> names(const Json& items, const char*) {
    std::vector<std::string> out;
    // An object gives its keys and an array its elements, which must be texts.
    for (const auto& [key, value] : items.items()) out.push_back(items.is_object() ? key : value.get<std::string>());
    return out;
  }
  std::string root_path(const Json& root) { return root.get<std::string>(); }
  std::vector<std::string> skipped_names(const Json&) { return {"build"}; }
  Json project_files() {
    asked.push_back("project files");
    // One path lies under the skipped "build" and one has no extension, so the filter can be seen
    // to drop the first and keep the second.
    return Json::array({"a.py", "build/x.py", "README"});
  }
  double grep_time_limit() { return 1; }
  std::optional<std::string> root_text() {
    asked.push_back("root");
    return std::nullopt;
  }
  // The prefix makes it visible in an answer that a note was passed through the host.
  std::string aliased_note(const char* text) { return std::string("aliased: ") + text; }
};

}  // namespace

TEST(ColloquyIndexViews, HostQueriesReadTheIndexsOwnValues) {
  Json host_map = refiner::parse(dispatch_map());
  const ix::CodeIndex index = ix::build(Json(host_map));
  std::string bid;
  // The map defines the single binding K, so the loop leaves that binding's id; with more bindings
  // it would keep the last.
  for (const auto& [id, b] : index.bindings) bid = ix::binding_id(id);
  FakeIndexHost host;
  host.members = Json::parse(R"({"_markup": null, "source_root": "/r", "markup_cache": {}, "other_files": ["notes.txt"],
                                 "skipped_dirs": [], "unindexed": [], "third_party": {}})");
  host.members["raw"] = host_map;
  host.members["external_calls"] = host_map.at("external_calls");

  // the markup index: scanned once, then the kept one
  EXPECT_EQ(ix::markup<Tree>(host).at("files").size(), 1u);
  // The first call stored its scan through keep, so the member is no longer null and the second
  // call returns it.
  EXPECT_EQ(ix::markup<Tree>(host), host.members.at("_markup"));
  EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), "scan /r"), 1);
  FakeIndexHost rootless;
  rootless.members = Json::parse(R"({"_markup": null, "source_root": null})");
  // Without a root there is nothing to scan, and the answer is an empty artifact of the usual
  // shape rather than null.
  EXPECT_EQ(ix::markup<Tree>(rootless).dump(), R"({"files":{},"anchors":{}})");

  // a binding id gets its refusal before any work; a function its answer, made released
  using Callers = ix::Refusing<ix::ValueQuery::callers, ix::get_callers>;
  // The scan above left entries in the log; clearing it lets the empty check speak for the refused
  // call alone.
  host.asked.clear();
  const Json refused = Callers::run<Tree>(index, host, bid);
  EXPECT_NE(refused.dump().find("is a binding (a value)"), std::string::npos);
  EXPECT_TRUE(host.asked.empty());
  EXPECT_EQ(Callers::run<Tree>(index, host, "m.py::A#Class.run#Method"),
            ix::get_callers(index, "m.py::A#Class.run#Method"));
  EXPECT_EQ(host.asked, (std::vector<std::string>{"released"}));
  // The binding is the second end here. The refusal must be the one worded for trace_path, as
  // value_query_refusal makes it.
  EXPECT_EQ(ix::trace_path_between<Tree>(index, host, "m.py::x#Function", bid),
            *ix::value_query_refusal(index, bid, ix::ValueQuery::trace_path, false));  // either end refused

  // the unlisted files: the index's own list in its place; no excluded directories
  const Json unlisted = ix::list_unlisted_files<Tree>(index, host);
  EXPECT_EQ(unlisted.at("unlisted_files"), Json::array({"notes.txt"}));
  // skipped_dirs is an empty list, and the key is left out instead of being shown empty.
  EXPECT_FALSE(unlisted.contains("excluded_dirs"));

  // dependencies: the project's without a name, a file's through the surface builder
  EXPECT_EQ(ix::list_dependencies<Tree>(index, host, std::nullopt).at("see_also"), ix::kSeeUnlisted);
  host.asked.clear();
  const Json target = ix::list_dependencies<Tree>(index, host, std::string("m.py"));
  EXPECT_EQ(target.at("third_party").dump(), R"({"requests":["get"]})");
  EXPECT_NE(std::find(host.asked.begin(), host.asked.end(), "third_party of m.py"), host.asked.end());
  EXPECT_NE(ix::list_dependencies<Tree>(index, host, bid).dump().find("is a binding"), std::string::npos);
}

TEST(ColloquyIndexViews, SearchListAndTheReachingEntry) {
  FakeIndexHost host;
  host.members = Json::parse(R"({"_markup": null, "source_root": "/r", "markup_cache": {},
                                 "files_meta": [{"path": "m.py"}, {"path": "n.py"}]})");
  // the analyzed files, then the markup files; the project is not walked
  EXPECT_EQ(ix::search_list<Tree>(host, "/r"), (std::vector<std::string>{"m.py", "n.py", "p.html"}));
  EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), "project files"), 0);
  // without analyzed files every project file, less the skipped directories
  host.members["files_meta"] = Json::array();
  // The markup file now leads, followed by the project's files in their order; build/x.py is gone
  // and README stays.
  EXPECT_EQ(ix::search_list<Tree>(host, "/r"), (std::vector<std::string>{"p.html", "a.py", "README"}));
  // no root: the search's answer says so before anything is read
  const ix::CodeIndex index = ix::build(refiner::parse(dispatch_map()));
  host.members["source_root"] = nullptr;
  host.asked.clear();
  EXPECT_EQ(ix::grep_answer<Tree>(index, host, "x", std::nullopt, 0, false).dump(),
            R"({"error":"no source root available for a raw text search"})");
  // The exact log proves that neither the markup, the file list nor the project was touched.
  EXPECT_EQ(host.asked, (std::vector<std::string>{"member source_root"}));

  const Json seq = Json::parse(R"([{"line": 2, "n": 1}, {"line": 5, "n": 2}, {"line": 9, "n": 3}])");
  EXPECT_EQ(ix::nearest_entry<Tree>(seq, 6).at("n"), 2);  // the last before the use
  EXPECT_EQ(ix::nearest_entry<Tree>(seq, 1).at("n"), 3);  // none before: the last
  EXPECT_TRUE(ix::nearest_entry<Tree>(Json::array(), 4).is_null());
  EXPECT_THROW(ix::nearest_entry<Tree>(Json::parse(R"([{"n": 1}])"), 4), core::KeyError);
}

TEST(ColloquyIndexViews, RowsAndCardsThroughTheIndexsHost) {
  Json host_map = refiner::parse(dispatch_map());
  ix::CodeIndex index = ix::build(Json(host_map));
  ix::stamp_observed(index, "m.py::x#Function", "collapse");
  std::string bid;
  for (const auto& [id, b] : index.bindings) bid = ix::binding_id(id);
  FakeIndexHost host;
  host.members["nodes"] = host_map.at("symbols");
  // The index was stamped "collapse" and the record gets "dynamic", so the reason in a row tells
  // which of the two was shown.
  host.members["nodes"]["m.py::x#Function"]["observed"] = Json{{"reason", "dynamic"}};
  // The tables start as empty objects so that building a card can read them without a missing
  // member; defs is then filled from the map for K.
  for (const char* table : {"defs", "imports_by_file", "candidates_by_caller", "candidate_callers_of"})
    host.members[table] = Json::object();
  host.members["defs"] = host_map.at("defs");

  // the rows show the host record's own stamp where the core's shows one
  EXPECT_EQ(ix::brief_row<Tree>(index, host, "m.py::x#Function").at("observed").dump(), R"({"reason":"dynamic"})");
  EXPECT_EQ(ix::resolved_one<Tree>(index, host, "x").at("observed").dump(), R"({"reason":"dynamic"})");
  EXPECT_TRUE(ix::resolved_one<Tree>(index, host, "nowhere").is_null());
  const Json searched = ix::searched_names<Tree>(index, host, {"x", "x"});
  // The name asked for twice gives one key, and its value equals the answer for the name alone.
  ASSERT_EQ(searched.size(), 1u);  // keyed by first occurrence
  EXPECT_EQ(searched.at("x"), ix::searched_one<Tree>(index, host, "x"));

  // a binding's card carries the note as the host's aliasing gives it
  const Json card = ix::binding_card_of<Tree>(index, host, bid);
  EXPECT_NE(card.dump().find(std::string("aliased: ") + ix::kBindingCardNote), std::string::npos);
  // Asked for a binding id, the general definition query gives the same card as the binding query.
  EXPECT_EQ(ix::definition_of<Tree>(index, host, bid), card);

  // a raw read without a name reads the root first, then answers none
  host.asked.clear();
  EXPECT_TRUE(ix::raw_file_text<Tree>(index, host, std::nullopt, std::nullopt, std::nullopt).is_null());
  // The log is cleared before the call, so this shows the root as the one thing read.
  EXPECT_EQ(host.asked, (std::vector<std::string>{"root"}));
}
