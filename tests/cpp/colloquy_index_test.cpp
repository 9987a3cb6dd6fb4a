// The index's core over JSON maps: the tables and rows it builds without
// the host, and the cases the host front end cannot reach (records the
// refiner or its outlines would refuse first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/index/code_index.h"
#include "colloquy/index/files.h"
#include "colloquy/index/listings.h"
#include "colloquy/index/markup.h"
#include "colloquy/index/rows.h"
#include "colloquy/index/spread.h"
#include "core/errors.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

// Builds indexes from small JSON maps and compares their tables, rows and failures with exact
// values. Most tests parse this map into a copy of their own, change the copy either before
// refiner::parse or after it, and hand the result to ix::build or ix::build_beside. A change made
// after the parse reaches the build as written, which is how misshapen records get there. The
// map's first edge has no "sites" and fails a build as it stands, so a test that uses the map
// first gives that edge a list or replaces the edges. Later tests cover the late tables, line
// spans, answers made without an index, and range loops.
const char* kMap = R"({
  "root": "/r",
  "files": [
    {"path": "a.py", "line_count": 40, "language": "python",
     "structure": [{"type": "Function", "name": "f", "qualified_name": "f#Function", "start_line": 3,
                    "end_line": 9, "children": []}]},
    {"path": "b.py", "structure": []}
  ],
  "edges": [{"caller": "b.py::<module>", "callee": "a.py::f#Function"},
            {"caller": "a.py::f#Function", "callee": "a.py::f#Function", "sites": [{"line": 4, "indent": 4}]}],
  "external_calls": {"a.py::f#Function": [{"name": "os.path.join", "kind": "unresolved"}]},
  "defs": {"a.py::<module>": {"K": [{"line": 1, "rhs": "1", "kind": "literal"}]}}
})";

}  // namespace

TEST(ColloquyIndex, EdgeSitesAndCallers) {
  // an edge record without "sites" fails as the call-edge count does
  Json data = Json::parse(kMap);
  // The key has to be there but may hold nothing: an empty list lets the build pass and still
  // records the edge. This index is built before the key is erased again, so the throwing build
  // below cannot affect it.
  data["edges"][0]["sites"] = Json::array();
  ix::CodeIndex index = ix::build(refiner::parse(data));
  data["edges"][0].erase("sites");
  Json enriched = refiner::parse(data);
  EXPECT_THROW(ix::build(std::move(enriched)), core::KeyError);
  ASSERT_NE(index.edge_sites.find({"b.py::<module>", "a.py::f#Function"}), nullptr);
  EXPECT_EQ(*index.edge_sites.find({"a.py::f#Function", "a.py::f#Function"}), 1u);
  EXPECT_EQ(index.callers_of.find("a.py::f#Function")->size(), 2u);
}

// The only external call in the map has a name and a kind but no line and no reason. The row still
// carries all four keys, with null for the line and "unrecorded" for the reason, and the dots of
// os.path.join are written as "::".
TEST(ColloquyIndex, UnresolvedRowWithoutLineOrReason) {
  Json data = Json::parse(kMap);
  data["edges"] = Json::array();
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  const auto* rows = index.unlisted_calls.find("a.py");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(ix::unlisted_row(rows->at(0)).dump(),
            R"({"supposed":"os::path::join","in":"a.py::f#Function","line":null,"reason":"unrecorded"})");
}

TEST(ColloquyIndex, SpanAndBriefRows) {
  Json data = Json::parse(kMap);
  data["edges"][0]["sites"] = Json::array();
  ix::CodeIndex index = ix::build(refiner::parse(data));
  EXPECT_EQ(ix::span(index, "a.py::<module>"), "1-40");
  EXPECT_EQ(ix::span(index, "b.py::<module>"), "1-");
  // called_by is 2 because f is called from b.py's module and from itself, and refs is 0 because
  // the map holds no references.
  EXPECT_EQ(ix::brief(index, "a.py::f#Function").dump(),
            R"({"id":"a.py::f#Function","label":"f","symbolKind":"Function","path":"a.py",)"
            R"("line_span":"3-9","called_by":2,"refs":0})");
  // Stamping changes the index in place, which is why it is not const here. The "observed" key
  // shows in the row only between the stamp and the clear; afterwards it is absent, not null.
  ix::stamp_observed(index, "a.py::f#Function", "dynamic");
  EXPECT_EQ(ix::brief(index, "a.py::f#Function").at("observed").dump(), R"({"reason":"dynamic"})");
  ix::clear_observed(index, "a.py::f#Function");
  EXPECT_FALSE(ix::brief(index, "a.py::f#Function").contains("observed"));
  // a.py::K is a binding and not a node, so it has no span and the lookup throws instead of giving
  // an empty text.
  EXPECT_THROW(ix::span(index, "a.py::K"), core::KeyError);
}

TEST(ColloquyIndex, NodeWithoutSymbolKindTakesNoModuleRule) {
  Json data = Json::parse(kMap);
  data["edges"] = Json::array();
  Json enriched = refiner::parse(data);
  // The kind is taken out after the parse. Without it the node is no longer treated as a module:
  // its span is "1-" although a.py has 40 lines, and the row shows a null kind where one might
  // expect a failure.
  enriched["symbols"]["a.py::<module>"].erase("symbolKind");
  const ix::CodeIndex index = ix::build(std::move(enriched));
  EXPECT_EQ(ix::span(index, "a.py::<module>"), "1-");
  EXPECT_TRUE(ix::brief(index, "a.py::<module>").at("symbolKind").is_null());
}

TEST(ColloquyIndex, MissingNodeKeysAreNamed) {
  // Each key is removed alone from a freshly parsed map, because the build takes the enriched map
  // by move. The error text must be the bare key, so a caller can tell which one was missing.
  for (const char* key : {"group", "label", "UI_category", "path"}) {
    Json data = Json::parse(kMap);
    data["edges"] = Json::array();
    Json enriched = refiner::parse(data);
    enriched["symbols"]["b.py::<module>"].erase(key);
    try {
      ix::build(std::move(enriched));
      ADD_FAILURE() << key;
    } catch (const core::KeyError& e) {
      EXPECT_STREQ(e.what(), key);
    }
  }
}

namespace {

// What a build of the map changed by `change` raises: the error's kind and
// text ("" when it passes). `late_fails`: the late tables' hand-over raises.
std::pair<std::string, std::string> build_failure(const std::function<void(Json&)>& change, bool late_fails) {
  Json data = Json::parse(kMap);
  data["edges"] = Json::array();
  Json enriched = refiner::parse(data);
  change(enriched);
  // The copy is taken after the change, so a fault in symbols or references is in the map from the
  // start. A fault in external_calls is only in the enriched original and reaches the build when
  // the callback hands the late tables over.
  Json early = enriched;
  early["external_calls"] = nullptr;
  early["defs"] = nullptr;
  try {
    ix::build(early, [&](Json& e) {
      // Thrown before either table is set, so the build has nothing from the late tables when it
      // fails.
      if (late_fails) throw core::ValueError("late");
      e["external_calls"] = enriched.at("external_calls");
      e["defs"] = enriched.at("defs");
    });
  } catch (const core::KeyError& e) {
    // The kind goes with the text because the text alone may not tell two failures apart. An
    // exception of another type is not caught here and fails the test that called.
    return {"KeyError", e.what()};
  } catch (const core::TypeError& e) {
    return {"TypeError", e.what()};
  } catch (const core::ValueError& e) {
    return {"ValueError", e.what()};
  }
  return {"", ""};
}

}  // namespace

// Together the cases fix one order: the late tables' hand-over, a node's group, a method's label,
// an external call's name, a module's path. A reference's symbol also comes before a node's group,
// but no case sets it against the late tables. Moving a check to another step of the build changes
// which error a caller sees for a map with two faults.
TEST(ColloquyIndex, OfTwoFaultsTheFirstInStepOrderIsRaised) {
  const auto no_group = [](Json& e) { e["symbols"]["b.py::<module>"].erase("group"); };
  const auto odd_path = [](Json& e) { e["symbols"]["b.py::<module>"]["path"] = 7; };
  const auto no_symbol = [](Json& e) { e["references"] = Json::parse(R"([{"scope": "a.py::<module>"}])"); };
  const auto no_name = [](Json& e) { e["external_calls"]["a.py::f#Function"][0].erase("name"); };
  // a class with a subclass whose method's label is not a text
  const auto odd_method = [](Json& e) {
    e["symbols"]["a.py::C#Class"] = Json{{"id", "a.py::C#Class"}, {"label", "C"}, {"path", "a.py"},
                                          {"start_line", 10}, {"UI_category", "class"}, {"group", nullptr}};
    e["symbols"]["a.py::C#Class.m#Method"] = Json{{"id", "a.py::C#Class.m#Method"}, {"label", 5}, {"path", "a.py"},
                                                   {"start_line", 11}, {"UI_category", "function"},
                                                   {"group", "a.py::C#Class"}};
    // The subclass is f#Function, a node the map already has, so the case needs to add only the
    // class and its method.
    e["inheritance"] = Json::array({Json{{"subclass", "a.py::f#Function"}, {"base", "a.py::C#Class"}}});
  };
  // The two changes are captured by value because the returned function outlives the parameters.
  // The order in which they are applied does not decide the result: no_group is applied before
  // no_symbol, yet the expected error is the one for "symbol", as the build meets that first.
  const auto both = [](std::function<void(Json&)> a, std::function<void(Json&)> b) {
    return [a, b](Json& e) {
      a(e);
      b(e);
    };
  };
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool late_fails;
    std::pair<std::string, std::string> raised;
  };
  // Each fault also appears where it is the one raised, so a pair cannot pass merely because one
  // of its faults goes unnoticed. For example, odd_path alone gives the TypeError that the
  // external call's KeyError hides when both are present.
  const std::vector<Case> cases{
      {"a reference before a node's group", both(no_group, no_symbol), false, {"KeyError", "symbol"}},
      {"the late tables before a node's group", no_group, true, {"ValueError", "late"}},
      {"a node's group before an external call", both(no_group, no_name), false, {"KeyError", "group"}},
      {"an external call before a module's path", both(odd_path, no_name), false, {"KeyError", "name"}},
      {"a module's path alone", odd_path, false, {"TypeError", "a module node's path must be a str, not int"}},
      {"a method's label alone", odd_method, false, {"TypeError", "a method label must be a str, not int"}},
      {"a method's label before an external call", both(odd_method, no_name), false,
       {"TypeError", "a method label must be a str, not int"}},
      {"the late tables before a method's label", odd_method, true, {"ValueError", "late"}},
      {"a node's group before a method's label", both(no_group, odd_method), false, {"KeyError", "group"}},
  };
  for (const Case& c : cases) EXPECT_EQ(build_failure(c.change, c.late_fails), c.raised) << c.what;
}

// A node record of the wrong shape fails with the message its check gives,
// read from the packed record as from the whole one.
TEST(ColloquyIndex, MisshapenNodeRecordsFailAsTheirChecksSay) {
  // Each record gets past the checks that come before the one it is meant to fail. The last one
  // has a null group, which is accepted, so the build goes on to the path and names that. The
  // messages use Python's type names, such as list and int.
  const std::pair<Json, const char*> cases[] = {
      {Json::array({1}), "a node record must be a dict, not list"},
      {Json{{"group", 3}, {"label", "b"}, {"UI_category", "module"}, {"path", "b.py"}},
       "a node group must be a str, not int"},
      {Json{{"group", nullptr}, {"label", "b"}, {"UI_category", "module"}, {"path", 3}},
       "a module node's path must be a str, not int"},
  };
  for (const auto& [record, message] : cases) {
    Json data = Json::parse(kMap);
    data["edges"] = Json::array();
    Json enriched = refiner::parse(data);
    // The whole record is replaced after the parse, so its shape is the build's to check.
    enriched["symbols"]["b.py::<module>"] = record;
    try {
      ix::build(std::move(enriched));
      ADD_FAILURE() << message;
    } catch (const core::TypeError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// A reference record of the wrong shape fails as its checks say, read from
// the packed row as from the whole record.
TEST(ColloquyIndex, MisshapenReferenceRecordsFailAsTheirChecksSay) {
  // The wrong types and missing keys are tried for symbol and scope in turn. In the last case the
  // first record is good and the second has no symbol, so the failure must come from going through
  // the list and not from a look at its first record alone.
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {R"([3])", {"TypeError", "a reference record must be a dict, not int"}},
      {R"([{"scope": "a.py::<module>"}])", {"KeyError", "symbol"}},
      {R"([{"symbol": "a.py::f#Function"}])", {"KeyError", "scope"}},
      {R"([{"symbol": 4, "scope": "a.py::<module>"}])", {"TypeError", "a reference symbol must be a str, not int"}},
      {R"([{"symbol": "a.py::f#Function", "scope": null}])", {"TypeError", "a reference scope must be a str, not NoneType"}},
      {R"([{"symbol": "a.py::f#Function", "scope": "a.py::<module>"}, {"scope": "x"}])", {"KeyError", "symbol"}},
  };
  for (const auto& [refs, raised] : cases)
    EXPECT_EQ(build_failure([&](Json& e) { e["references"] = Json::parse(refs); }, false), raised) << refs;
}

// The call-edge tables list each distinct pair once, where first met, over
// the node table's ids or texts of their own; a group that names no node
// keys the children table all the same.
TEST(ColloquyIndex, CallEdgeAndChildTablesOverIdsHeldOnce) {
  // The five records make four distinct pairs, as the third repeats the first. Under f the callers
  // are b.py's module and then f; under ext::g they are f and then c.py::gone. Neither ext::g nor
  // c.py::gone is a node, and a "sites" value that is a text does not stop the build.
  Json data = Json::parse(kMap);
  data["edges"] = Json::parse(R"([
    {"caller": "b.py::<module>", "callee": "a.py::f#Function", "sites": []},
    {"caller": "a.py::f#Function", "callee": "ext::g", "sites": "xy"},
    {"caller": "b.py::<module>", "callee": "a.py::f#Function", "sites": [{"line": 2}]},
    {"caller": "a.py::f#Function", "callee": "a.py::f#Function", "sites": []},
    {"caller": "c.py::gone", "callee": "ext::g", "sites": []}])");
  Json enriched = refiner::parse(data);
  enriched["symbols"]["a.py::f#Function"]["group"] = "a.py::Elsewhere";
  const ix::CodeIndex index = ix::build(std::move(enriched));
  using Ids = std::vector<std::string>;
  EXPECT_EQ(*index.callers_of.find("a.py::f#Function"), (Ids{"b.py::<module>", "a.py::f#Function"}));
  EXPECT_EQ(*index.callers_of.find("ext::g"), (Ids{"a.py::f#Function", "c.py::gone"}));
  EXPECT_EQ(*index.callees_of.find("b.py::<module>"), Ids{"a.py::f#Function"});
  EXPECT_EQ(*index.callees_of.find("a.py::f#Function"), (Ids{"ext::g", "a.py::f#Function"}));
  EXPECT_EQ(*index.callees_of.find("c.py::gone"), Ids{"ext::g"});
  std::vector<std::string> keys;
  // Keys come in the order the callees are first met: f in the first record, ext::g in the second.
  for (const auto& [key, ids] : index.callers_of) keys.push_back(key.str());
  EXPECT_EQ(keys, (Ids{"a.py::f#Function", "ext::g"}));
  // A node id is the node table's own key, not a copy.
  EXPECT_EQ(&(*index.callers_of.find("ext::g"))[0], &index.map.symbols.key_at(1));
  EXPECT_EQ(*index.children_of.find("a.py::Elsewhere"), Ids{"a.py::f#Function"});
  // f was the only child of a.py's module, so once its group points elsewhere the module has no
  // entry at all, rather than an empty list.
  EXPECT_EQ(index.children_of.find("a.py::<module>"), nullptr);
}

// The reference tables list each record's place under its symbol and its
// scope, keys in first-met order, each key a view of the text of the first
// record naming it; a record replaced later leaves the keys reading as before.
TEST(ColloquyIndex, ReferenceTablesKeyedByTheRecordsTexts) {
  Json data = Json::parse(kMap);
  data["edges"] = Json::array();
  Json enriched = refiner::parse(data);
  // The tables hold places in this list, counted from 0. Records 0 and 2 share both scope and
  // symbol and differ only in kind, so f is listed with {0, 2} under its symbol and b.py's module
  // with {0, 2} under its scope: a repeated pair is kept, unlike in the call-edge tables.
  enriched["references"] = Json::parse(R"([
    {"scope": "b.py::<module>", "symbol": "a.py::f#Function", "kind": "name", "sites": [2]},
    {"scope": "a.py::f#Function", "symbol": "ext::gone", "kind": "attr", "sites": [4]},
    {"scope": "b.py::<module>", "symbol": "a.py::f#Function", "kind": "attr", "sites": [3]},
    {"scope": "ext::gone", "symbol": "b.py::<module>", "kind": "name", "sites": []}])");
  ix::CodeIndex index = ix::build(std::move(enriched));
  using Places = std::vector<std::size_t>;
  using Keys = std::vector<std::string>;
  const auto keys_of = [](const auto& table) {
    Keys keys;
    for (const auto& [key, places] : table) keys.emplace_back(key);
    return keys;
  };
  // Kept as a function so the same expectations run before and after record 0 is replaced.
  const auto check = [&] {
    EXPECT_EQ(keys_of(index.referenced_by), (Keys{"a.py::f#Function", "ext::gone", "b.py::<module>"}));
    EXPECT_EQ(keys_of(index.references_out), (Keys{"b.py::<module>", "a.py::f#Function", "ext::gone"}));
    EXPECT_EQ(*index.referenced_by.find("a.py::f#Function"), (Places{0, 2}));
    EXPECT_EQ(*index.referenced_by.find("ext::gone"), Places{1});
    EXPECT_EQ(*index.references_out.find("b.py::<module>"), (Places{0, 2}));
    EXPECT_EQ(*index.references_out.find("ext::gone"), Places{3});
    EXPECT_EQ(index.referenced_by.find("a.py::<module>"), nullptr);
  };
  check();
  // Returns the address of the key's characters. EXPECT_EQ on two char pointers compares
  // addresses, so the checks below prove that the key shares the record's text; an equal copy
  // would fail them.
  const auto key_at = [](const auto& table, std::string_view key) { return table.entry(table.index_of(key)).key.data(); };
  EXPECT_EQ(key_at(index.referenced_by, "a.py::f#Function"), index.map.references[0].member("symbol")->text().data());
  EXPECT_EQ(key_at(index.references_out, "ext::gone"), index.map.references[3].member("scope")->text().data());
  // Record 0 is the first to name both f and b.py's module, so its texts back a key in each table.
  // After the replacement those texts must stay alive, and the tables go on listing place 0 under
  // the old keys although the record there now reads x and y.
  index.map.references.replace(0, Json{{"scope", "x"}, {"symbol", "y"}, {"kind", "name"}, {"sites", Json::array()}});
  check();
}

TEST(ColloquyIndex, BindingsAndFileTables) {
  Json data = Json::parse(kMap);
  data["edges"] = Json::array();
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  ASSERT_NE(index.bindings.find("a.py::K"), nullptr);
  EXPECT_EQ(index.bindings.find("a.py::K")->scope.str(), "a.py::<module>");
  // binding_names is keyed by the lower-cased name, so "k" finds K, and the id that comes back
  // keeps the spelling of the source.
  EXPECT_EQ(ix::binding_ids(index.bindings, *index.binding_names.find("k")), std::vector<std::string>{"a.py::K"});
  // The module-level name K turns up among a.py's constants. b.py has neither symbols nor
  // constants, and its row leaves both keys out, while an unknown language or line count is
  // written as null.
  EXPECT_EQ(ix::files_meta_value(index).dump(),
            R"([{"path":"a.py","language":"python","line_count":40,)"
            R"("symbols":[{"id":"a.py::f#Function","symbolKind":"Function","line_span":"3-9"}],"constants":["K"]},)"
            R"({"path":"b.py","language":null,"line_count":null}])");
  EXPECT_EQ(index.module_id_by_path.find("b.py")->str(), "b.py::<module>");
}

// Enough scopes and distinct names for several ranges in each of the
// bindings' steps: every binding in scope order under its name as spelled,
// every lower-cased name listing its bindings in that order, a name that
// names a node bound nowhere, and one name held once however many scopes
// bind it.
TEST(ColloquyIndex, BindingsOfManyScopesAndNames) {
  Json data = Json::parse(kMap);
  data["edges"] = Json::array();
  // Two names need more than a byte-by-byte ASCII lowering, two differ only in case and so share
  // one lower-cased key, and the last spells a node's id when it is bound in a.py's module.
  const std::vector<std::string> odd{"\xC3\x84rger", "\xCE\xA3\xCE\x91\xCE\xA3", "MiXed", "mixed", "f#Function"};
  Json defs = Json::object();
  std::vector<std::pair<std::string, std::string>> want;  // id, name
  for (int s = 0; s < 700; ++s) {
    const std::string scope = s == 0 ? "a.py::<module>" : "m" + std::to_string(s) + ".py::<module>";
    const std::string owner = scope.substr(0, scope.size() - std::string("::<module>").size());
    Json names = Json::object();
    // Neighbouring scopes overlap by one name: scope 0 binds N0 to N3 and scope 1 binds N3 to N6.
    // The last scope, 699, reaches 2100, which wraps round to N0. That gives 2100 distinct names
    // over 2800 bindings, with every third name bound twice.
    for (int j = 0; j < 4; ++j) names["N" + std::to_string((s * 3 + j) % 2100)] = Json::array();
    // The offset of 4 gives scope 0 the name f#Function, the one combination that collides with a
    // node. With five names in each of 700 scopes and that one left out, 3499 bindings are
    // expected.
    names[odd[static_cast<std::size_t>(s + 4) % odd.size()]] = Json::array();
    for (const auto& [name, _] : names.items()) {
      if (owner + "::" + name == "a.py::f#Function") continue;  // a node: not a binding
      want.emplace_back(owner + "::" + name, name);
    }
    defs[scope] = names;
  }
  data["defs"] = defs;
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  ASSERT_EQ(index.bindings.size(), want.size());
  std::size_t at = 0;
  for (const auto& [id, binding] : index.bindings) {
    // Stops the test before want is read past its end, should the table yield more entries than
    // its size says.
    ASSERT_LT(at, want.size());
    EXPECT_EQ(ix::binding_id(id), want[at].first) << at;
    EXPECT_EQ(binding.name.str(), want[at].second) << at;
    ++at;
  }
  // The expected lower-cased forms are written out for the two names outside ASCII. The rest are
  // plain ASCII, where tolower on each byte is enough; taking the byte as unsigned char keeps its
  // argument in the range tolower accepts.
  const auto lower = [&odd](std::string name) {
    if (name == odd[0]) return std::string("\xC3\xA4rger");
    if (name == odd[1]) return std::string("\xCF\x83\xCE\xB1\xCF\x82");  // the last sigma final
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
  };
  // A list searched from the front keeps names in first-met order and each name's ids in scope
  // order. MiXed and mixed fall together here, so the 2100 numbered names and the odd ones make
  // 2104 entries.
  std::vector<std::pair<std::string, std::vector<std::string>>> by_lower;
  for (const auto& [id, name] : want) {
    auto found = std::find_if(by_lower.begin(), by_lower.end(), [&](const auto& e) { return e.first == lower(name); });
    if (found == by_lower.end()) by_lower.push_back({lower(name), {id}});
    else found->second.push_back(id);
  }
  ASSERT_EQ(index.binding_names.size(), by_lower.size());
  for (const auto& [name, ids] : by_lower) {
    ASSERT_TRUE(index.binding_names.find(name)) << name;
    EXPECT_EQ(ix::binding_ids(index.bindings, *index.binding_names.find(name)), ids) << name;
  }
  // Scopes 0 and 1 both bind N3. The addresses are compared, so two equal copies of the name would
  // fail.
  EXPECT_EQ(&index.bindings.find("a.py::N3")->name.str(), &index.bindings.find("m1.py::N3")->name.str());
}

// A name that is its own lower-cased form keys `binding_names` as the
// binding's own text; another's lower-cased form is a text of its own.
TEST(ColloquyIndex, BindingNamesKeyedByTheBoundNameWhereItIsLowerCase) {
  Json data = Json::parse(kMap);
  data["edges"] = Json::array();
  // "Up" is met before b.py's "up". The key for both is therefore made for "Up" as a new text, and
  // the later binding does not replace it although its name is spelled the same as the key.
  data["defs"] = Json{{"a.py::<module>", {{"low", Json::array()}, {"Up", Json::array()}}},
                      {"b.py::<module>", {{"up", Json::array()}}}};
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  std::vector<std::string> keys;
  for (const auto& [name, places] : index.binding_names) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"low", "up"}));
  // Walks the entries because the address of the key itself is needed, and find gives only the
  // places listed under it.
  const auto key_of = [&](std::string_view lowered) -> const std::string* {
    for (const auto& [name, places] : index.binding_names)
      if (name == lowered) return &name;
    return nullptr;
  };
  EXPECT_EQ(key_of("low"), &index.bindings.find("a.py::low")->name.str());
  EXPECT_NE(key_of("up"), &index.bindings.find("b.py::up")->name.str());
  EXPECT_EQ(ix::binding_ids(index.bindings, *index.binding_names.find("up")),
            (std::vector<std::string>{"a.py::Up", "b.py::up"}));
}

TEST(ColloquyIndex, BindingNamesRunsKeepEachNamesPlacesInAppendOrder) {
  const std::string a = "a", b = "b", c = "c";
  // Each entry pairs a pointer to a name with a place, so the three strings must outlive the
  // table. Entries are gathered by name in first-met order: a takes 0, 2 and 2, b takes 1 and 4, c
  // takes 3. The repeated place is kept, not merged.
  const ix::BindingNames names({{&a, 0}, {&b, 1}, {&a, 2}, {&c, 3}, {&a, 2}, {&b, 4}});
  using Places = std::vector<std::uint32_t>;
  std::vector<std::pair<std::string, Places>> runs;
  for (const auto& [name, places] : names) runs.emplace_back(name, Places(places.begin(), places.end()));
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, Places>>{{"a", {0, 2, 2}}, {"b", {1, 4}}, {"c", {3}}}));
  ASSERT_TRUE(names.find("b"));
  EXPECT_EQ(Places(names.find("b")->begin(), names.find("b")->end()), (Places{1, 4}));
  EXPECT_FALSE(names.find("d"));
  EXPECT_EQ(&(*names.begin()).first, &a);  // the name's own held text
  const ix::BindingNames none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none.find("a"));
  EXPECT_FALSE(none.begin() != none.end());
}

TEST(ColloquyIndex, BindingsFoundByTheIdTheirScopeAndNameSpell) {
  Json data = Json::parse(kMap);
  data["edges"] = Json::array();
  Json enriched = refiner::parse(data);
  // "a.py" spells a.py::K too (a later binding of an id replaces its value
  // in place); f#Function's id is a node's, so no binding.
  enriched["defs"] = Json::parse(R"({"a.py::<module>": {"K": [], "\u00c4x": [], "f#Function": []},
                                      "a.py::C#Class": {"y": []}, "a.py": {"K": []}, "b.py::<module>": {"k": []}})");
  // An id is the scope without its "::<module>" ending, then "::" and the name; other scopes are
  // used whole. Both "a.py::<module>" and "a.py" thus spell a.py::K, which stays first in the
  // order but reports the later scope, "a.py".
  const ix::CodeIndex index = ix::build(std::move(enriched));
  std::vector<std::string> ids;
  for (const auto& [id, b] : index.bindings) ids.push_back(ix::binding_id(id));
  EXPECT_EQ(ids, (std::vector<std::string>{"a.py::K", "a.py::\u00c4x", "a.py::C#Class::y", "b.py::k"}));
  // The ids without a scope are near misses: one colon for two, an empty name, a name that is too
  // long, the module ending left in, the wrong case, a missing path. Lookup by id has to match the
  // exact spelling, unlike lookup by name.
  const struct {
    const char* id;
    const char* scope;  // nullptr: none
  } cases[] = {
      {"a.py::K", "a.py"}, {"a.py::\u00c4x", "a.py::<module>"}, {"a.py::C#Class::y", "a.py::C#Class"},
      {"b.py::k", "b.py::<module>"}, {"a.py::f#Function", nullptr}, {"a.py:K", nullptr}, {"a.py::", nullptr},
      {"a.py::KK", nullptr}, {"a.py::<module>::K", nullptr}, {"a.py::k", nullptr}, {"a.pyK::", nullptr},
      {"", nullptr}, {"a.py::C#Class", nullptr}, {"C#Class::y", nullptr},
  };
  for (const auto& c : cases) {
    const ix::Binding* b = index.bindings.find(c.id);
    // contains and find must agree on every id, found or not.
    EXPECT_EQ(index.bindings.contains(c.id), c.scope != nullptr) << c.id;
    if (c.scope == nullptr) {
      EXPECT_EQ(b, nullptr) << c.id;
    } else if (b == nullptr) {
      ADD_FAILURE() << c.id;
    } else {
      EXPECT_EQ(b->scope.str(), c.scope) << c.id;
      EXPECT_EQ(ix::binding_id(*b), c.id);
    }
  }
  // a.py::K is listed twice because both scopes that spell it added an entry for the name, though
  // the table holds one binding. Code that walks these ids has to expect repeats.
  EXPECT_EQ(ix::binding_ids(index.bindings, *index.binding_names.find("k")),
            (std::vector<std::string>{"a.py::K", "a.py::K", "b.py::k"}));
  EXPECT_EQ(ix::binding_ids(index.bindings, *index.binding_names.find("\u00e4x")),
            std::vector<std::string>{"a.py::\u00c4x"});
}

// One index is built from the whole map and one from a map whose late tables are null until the
// callback sets them. Beyond equal map tables, the bindings, module_defs, unlisted calls and
// mentions are checked, as those would be empty or short if they were made before the hand-over.
TEST(ColloquyIndex, LateTablesSetInPlaceBuildTheSameTables) {
  Json data = Json::parse(kMap);
  data["edges"][0]["sites"] = Json::array();
  const Json enriched = refiner::parse(data);
  const ix::CodeIndex whole = ix::build(enriched);
  Json early = enriched;
  early["external_calls"] = nullptr;
  early["defs"] = nullptr;
  int calls = 0;
  const ix::CodeIndex split = ix::build(early, [&](Json& e) {
    ++calls;
    e["external_calls"] = enriched.at("external_calls");
    e["defs"] = enriched.at("defs");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ix::tables_json(split.map), ix::tables_json(whole.map));
  EXPECT_EQ(split.bindings.size(), whole.bindings.size());
  EXPECT_EQ(split.module_defs.size(), 1u);
  ASSERT_NE(split.unlisted_calls.find("a.py"), nullptr);
  EXPECT_EQ(split.mention_index()->size(), whole.mention_index()->size());
  // what the hand-over raises fails the build
  EXPECT_THROW(ix::build(early, [](Json&) { throw core::TypeError("late"); }), core::TypeError);
}

namespace {

// A build host whose late tables, host work and waits are recorded, each
// step failing on demand.
struct FakeBuildHost final : ix::BuildHost {
  Json late;
  bool late_fails = false, work_fails = false;
  std::vector<std::string> steps;
  ix::MapTables late_tables() override {
    // Noted before the possible throw, so a failed step still appears in the list. meanwhile does
    // the same.
    steps.push_back("late");
    if (late_fails) throw core::KeyError("late");
    return ix::split_tables(late);
  }
  void meanwhile() override {
    steps.push_back("work");
    if (work_fails) throw core::ValueError("work");
  }
  void released(const std::function<void()>& f) override {
    steps.push_back("released");
    // Runs f in place, before returning, and lets whatever it throws pass to the caller.
    f();
  }
  bool spans = false;
  bool spans_ahead() const override { return spans; }
};

}  // namespace

TEST(ColloquyIndex, BuildBesideTheHostsWork) {
  Json data = Json::parse(kMap);
  data["edges"][0]["sites"] = Json::array();
  const Json enriched = refiner::parse(data);
  Json early = enriched;
  early["external_calls"] = nullptr;
  early["defs"] = nullptr;
  FakeBuildHost host;
  host.late = {{"external_calls", enriched.at("external_calls")}, {"defs", enriched.at("defs")}};
  const ix::CodeIndex split = ix::build_beside(ix::split_tables(early), host);
  EXPECT_EQ(ix::tables_json(split.map), ix::tables_json(ix::build(enriched).map));
  // The late tables are fetched before the host's own work starts, and the one released call comes
  // after both.
  EXPECT_EQ((std::vector<std::string>{"late", "work", "released"}), host.steps);

  // failures in the order the steps meet them: the late tables' first, and
  // no host work after them; then the host work's; then the build's
  Json broken = early;
  // Without "symbols" the build has a fault of its own, which must stay hidden as long as a host
  // step fails as well. The three failures have different types, so the type caught tells which
  // step won.
  broken.erase("symbols");
  // The copy brings along the steps noted in the first build, so they are cleared before the new
  // ones are compared.
  FakeBuildHost failing = host;
  failing.steps.clear();
  failing.late_fails = true;
  EXPECT_THROW(ix::build_beside(ix::split_tables(broken), failing), core::KeyError);
  EXPECT_EQ((std::vector<std::string>{"late", "released"}), failing.steps);
  failing.late_fails = false;
  failing.work_fails = true;
  EXPECT_THROW(ix::build_beside(ix::split_tables(broken), failing), core::ValueError);
  failing.work_fails = false;
  EXPECT_THROW(ix::build_beside(ix::split_tables(broken), failing), core::TypeError);
}

TEST(ColloquyIndex, LineSpansMadeAheadAnswerAsMadeOnFirstUse) {
  // nested spans, a tie broken by table order, a file with none, a module's
  // own record (never a span)
  const Json enriched = refiner::parse(Json::parse(R"({
    "root": "/r",
    "files": [
      {"path": "a.py", "structure": [
        {"type": "Class", "name": "C", "qualified_name": "C#Class", "start_line": 2, "end_line": 20, "children": [
          {"type": "Method", "name": "m", "qualified_name": "C#Class.m#Method", "start_line": 4, "end_line": 8,
           "children": [{"type": "Function", "name": "inner", "qualified_name": "C#Class.m#Method.inner#Function",
                         "start_line": 5, "end_line": 6, "children": []}]},
          {"type": "Method", "name": "n", "qualified_name": "C#Class.n#Method", "start_line": 10, "end_line": 12,
           "children": []},
          {"type": "Method", "name": "o", "qualified_name": "C#Class.o#Method", "start_line": 10, "end_line": 12,
           "children": []}]},
        {"type": "Function", "name": "g", "qualified_name": "g#Function", "start_line": 22, "children": []}]},
      {"path": "b.py", "structure": []}],
    "edges": []
  })"));
  const ix::CodeIndex lazy = ix::build(enriched);
  FakeBuildHost host;
  host.late = {{"external_calls", enriched.at("external_calls")}, {"defs", enriched.at("defs")}};
  host.spans = true;
  Json early = enriched;
  early["external_calls"] = nullptr;
  early["defs"] = nullptr;
  const ix::CodeIndex ahead = ix::build_beside(ix::split_tables(early), host);
  // innermost gives a place in node_order, or kNone where no span holds the line. The place is
  // turned into an id, with "-" for none, so the two indexes are compared by what they name.
  const auto id_at = [](const ix::CodeIndex& index, const std::string& path, std::int64_t line) {
    const std::uint32_t at = index.line_spans().innermost(path, line);
    return at == ix::LineSpans::kNone ? std::string("-") : std::string(index.node_order.begin()[at]);
  };
  for (const char* path : {"a.py", "b.py", "c.py"})
    for (std::int64_t line = 0; line <= 24; ++line) EXPECT_EQ(id_at(ahead, path, line), id_at(lazy, path, line)) << path << line;
  EXPECT_EQ(id_at(ahead, "a.py", 5), "a.py::C#Class.m#Method.inner#Function");
  EXPECT_EQ(id_at(ahead, "a.py", 7), "a.py::C#Class.m#Method");
  EXPECT_EQ(id_at(ahead, "a.py", 11), "a.py::C#Class.n#Method");
  EXPECT_EQ(id_at(ahead, "a.py", 22), "a.py::g#Function");
  EXPECT_EQ(id_at(ahead, "a.py", 21), "-");
}

TEST(ColloquyIndex, UnlistedAnswerKeepsPlacesForTheHostsLists) {
  // the host's own lists go where the nulls stand, so the key order is the answer's
  const Json unindexed = Json::parse(R"([{"path": "x.bin", "reason": "binary", "error": "bad"}, {"path": ""}])");
  const Json both = ix::unlisted_answer(true, true, unindexed, false);
  std::vector<std::string> keys;
  for (auto it = both.begin(); it != both.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"unlisted_files", "reasons", "excluded_dirs", "excluded_note", "note"}));
  EXPECT_TRUE(both["unlisted_files"].is_null());
  // The reason and the error are joined as "binary (bad)", and the row with an empty path adds
  // nothing. The raw string needs its j delimiter because the text itself contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  EXPECT_EQ(both["reasons"].dump(), R"j({"x.bin":"binary (bad)"})j");
  // no reasons key without a row to give one; nothing at all gives the one note
  EXPECT_FALSE(ix::unlisted_answer(true, false, Json::array(), false).contains("reasons"));
  const Json none = ix::unlisted_answer(false, false, Json(), false);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none["note"], ix::kNothingUnlisted);
}

namespace {

// Cards as JSON records; a missing field raises as the host's lookup does.
class JsonRecords final : public ix::MarkupRecords {
 public:
  explicit JsonRecords(Json records) : records_(std::move(records)) {}
  Json field(std::size_t i, const char* key) override {
    // A missing field throws, but a missing list counts as 0 below. That difference lets a card
    // leave out "styled" and still be shown, while one without "kind" fails.
    if (!records_[i].contains(key)) throw core::KeyError(key);
    return records_[i][key];
  }
  std::size_t count(std::size_t i, const char* key) override {
    return records_[i].contains(key) ? records_[i][key].size() : 0;
  }

 private:
  Json records_;
};

}  // namespace

TEST(ColloquyIndex, MarkupAnswersReadOnlyTheCardsTheyShow) {
  // the second card has no kind: only an answer that shows it fails
  JsonRecords cards(Json::parse(R"([{"kind": "id", "name": "menu", "declared": [1, 2]}, {"name": "menu"}])"));
  // Names and cards go together by position. "#Menu" matches "#menu" whatever the case, and
  // declared is the length of its list, 2. "menu" matches both names, so the second card is read
  // and its missing kind throws; "zz" matches neither, and no card is read.
  const std::vector<ix::AnchorName> names{{"#menu", "menu"}, {".menu", "menu"}};
  const Json found = ix::find_anchor_answer("#Menu", {names[0]}, cards);
  EXPECT_EQ(found.dump(),
            R"({"matches":[{"key":"#menu","kind":"id","name":"menu","declared":2,"styled":0,"grabbed":0}]})");
  EXPECT_THROW(ix::find_anchor_answer("menu", names, cards), core::KeyError);
  EXPECT_EQ(ix::find_anchor_answer("zz", names, cards).dump(), R"({"note":"no anchor matching 'zz'"})");
  EXPECT_EQ(ix::anchor_choice_answer("x", ix::AnchorPick{}, names, cards).dump(),
            R"({"error":"no anchor matching 'x' -- try markup_find_anchor"})");
  JsonRecords files(Json::parse(R"([{"source": "css", "rules": [1]}])"));
  EXPECT_EQ(ix::markup_files_answer({"a.css"}, files, 3).dump(),
            R"({"markup_files":{"a.css":{"source":"css","elements":0,"rules":1,"js_refs":0}},"total_anchors":3})");
  EXPECT_EQ(ix::markup_files_answer({}, files, 0)["note"], ix::kNoMarkup);
}

// The tables name the texts of the rows and of the index's own store: an
// index moved, whose builder's copy of the map is gone, and one whose node
// record was replaced for a change still read every id.
TEST(ColloquyIndex, TablesReadTheirIdsAfterTheIndexMovesAndANodeIsOwned) {
  // Held in an optional so that the index moved from can be destroyed before anything is read. A
  // table still pointing into the old object would then be left dangling.
  std::optional<ix::CodeIndex> first;
  {
    Json data = Json::parse(kMap);
    data["edges"][0]["sites"] = Json::array();
    first.emplace(ix::build(refiner::parse(data)));
  }
  ix::CodeIndex index = std::move(*first);
  first.reset();
  {
    const ix::MapTables sharing = index.map;  // as an index after a write shares the rows
    // While the copy shares the rows, a change must give this index a node record of its own. Only
    // the labels change, and the copy is gone at the end of the block, so the ids read below
    // depend on what this index itself keeps alive.
    ix::change_node(index, "a.py::f#Function", [](Json& node) { node["label"] = "g"; });
    ix::change_node(index, "a.py::<module>", [](Json& node) { node["label"] = "h"; });
  }
  EXPECT_EQ(*index.callers_of.find("a.py::f#Function"),
            (std::vector<std::string>{"b.py::<module>", "a.py::f#Function"}));
  EXPECT_EQ(*index.children_of.find("a.py::<module>"), std::vector<std::string>{"a.py::f#Function"});
  EXPECT_EQ(ix::binding_ids(index.bindings, *index.binding_names.find("k")), std::vector<std::string>{"a.py::K"});
  EXPECT_EQ(index.bindings.find("a.py::K")->name.str(), "K");
  const auto* rows = index.unlisted_calls.find("a.py");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(ix::unlisted_row(rows->at(0)).at("in"), "a.py::f#Function");
  const ix::MentionIndex& mentions = *index.mention_index();
  ASSERT_NE(mentions.sole_id("a.py::f#Function"), nullptr);
  EXPECT_EQ(*mentions.sole_id("a.py::f#Function"), "a.py::f#Function");
}

TEST(ColloquyIndex, RangesCallEachSlotOnceAndRaiseTheLowestFailure) {
  for (const auto& [n, least] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 1}, {1, 1}, {7, 64}, {1000, 1}, {1000, 64}, {4099, 1024}}) {
    // One counter for each slot. Counting the ones and comparing with n catches a slot that was
    // skipped as well as one called twice, and n = 0 must make no call.
    std::vector<int> calls(n, 0);
    ix::each_in_ranges(n, least, [&](std::size_t i) { ++calls[i]; });
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), static_cast<std::ptrdiff_t>(n)) << n << " " << least;
  }
  // Failures in several ranges: the lowest one is raised, as a loop raises it.
  for (const std::size_t first : {std::size_t{3}, std::size_t{500}, std::size_t{998}}) {
    try {
      ix::each_in_ranges(1000, 1, [&](std::size_t i) {
        // The slot number is the exception's text, so the test can tell which failure came out.
        // With first = 500, slots 500, 582, 679, 776, 873, 970 and 999 throw, and 500 must be
        // reported even if a later range fails sooner. No slot below first throws.
        if (i == first || i == 999 || (i > first && i % 97 == 0)) throw std::out_of_range(std::to_string(i));
      });
      ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), std::to_string(first));
    }
  }
}
