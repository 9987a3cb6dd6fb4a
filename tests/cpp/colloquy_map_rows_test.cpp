// The index's tables as shared immutable rows: two indexes over the same rows
// build the same tables, a row changed for one index leaves the other's as it
// was, and a table of the wrong kind fails the build as the map itself would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colloquy/index/code_index.h"
#include "colloquy/index/map_rows.h"
#include "colloquy/index/packed.h"
#include "colloquy/index/rows.h"
#include "core/errors.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

const char* kMap = R"({
  "root": "/r",
  "files": [
    {"path": "a.py", "line_count": 40, "language": "python",
     "structure": [{"type": "Class", "name": "A", "qualified_name": "A#Class", "start_line": 1, "end_line": 9,
                    "children": [{"type": "Method", "name": "run", "qualified_name": "A#Class.run#Method",
                                  "start_line": 2, "end_line": 3, "children": []}]},
                   {"type": "Class", "name": "B", "qualified_name": "B#Class", "start_line": 10, "end_line": 19,
                    "children": [{"type": "Method", "name": "run", "qualified_name": "B#Class.run#Method",
                                  "start_line": 11, "end_line": 12, "children": []}]},
                   {"type": "Function", "name": "go", "qualified_name": "go#Function", "start_line": 20,
                    "end_line": 22, "children": []}]}
  ],
  "edges": [{"caller": "a.py::go#Function", "callee": "a.py::A#Class.run#Method", "sites": [{"line": 21}]}],
  "inheritance": [{"subclass": "a.py::B#Class", "base": "a.py::A#Class"}],
  "references": [{"symbol": "a.py::A#Class", "scope": "a.py::go#Function", "kind": "call", "sites": [21]}],
  "external_calls": {"a.py::go#Function": [{"name": "os.getcwd", "kind": "unresolved", "line": 21}]},
  "defs": {"a.py::<module>": {"K": [{"line": 23, "rhs": "1", "kind": "literal"}]}}
})";

ix::MapTables tables_of(const Json& enriched) { return ix::split_tables(enriched); }

}  // namespace

TEST(ColloquyMapRows, IndexesOverSharedRowsBuildTheSameTables) {
  const Json enriched = refiner::parse(Json::parse(kMap));
  const ix::MapTables rows = tables_of(enriched);
  ix::CodeIndex first = ix::build(ix::MapTables(rows), {});
  const ix::CodeIndex second = ix::build(ix::MapTables(rows), {});
  // the second holds the very rows, not copies
  EXPECT_EQ(second.map.edges.rows.row(0).get(), rows.edges.rows.row(0).get());
  EXPECT_EQ(second.map.symbols.rows.entry(0).get(), rows.symbols.rows.entry(0).get());
  EXPECT_EQ(ix::tables_json(second.map), ix::tables_json(ix::build(enriched).map));
  EXPECT_EQ(second.dispatch_candidate_bases, ix::build(enriched).dispatch_candidate_bases);
  EXPECT_EQ(second.map.candidate_edges.size(), 1u);  // the dispatch entry appended to its own list
  EXPECT_EQ(rows.candidate_edges.size(), 0u);
  EXPECT_EQ(second.mention_index()->size(), ix::build(enriched).mention_index()->size());

  // a stamp on one index, or a row it changes, stays with it
  ix::stamp_observed(first, "a.py::go#Function", "dynamic");
  EXPECT_EQ(ix::brief(first, "a.py::go#Function").at("observed"), Json({{"reason", "dynamic"}}));
  EXPECT_FALSE(ix::brief(second, "a.py::go#Function").contains("observed"));
  ix::change_node(first, "a.py::go#Function", [](Json& node) { node["label"] = "went"; });
  EXPECT_EQ(first.node("a.py::go#Function")->member("label")->text(), "went");
  EXPECT_EQ(second.node("a.py::go#Function")->member("label")->text(), "go");
  EXPECT_EQ(ix::brief(first, "a.py::go#Function").at("label"), "went");
  Json edge = first.map.edges[0].json();
  edge["callee"] = "x";
  first.map.edges.replace(0, edge);
  EXPECT_EQ(first.map.edges[0].member("callee")->text(), "x");
  EXPECT_EQ(second.map.edges[0].member("callee")->text(), "a.py::A#Class.run#Method");
  ix::clear_observed(first, "a.py::go#Function");
  EXPECT_FALSE(ix::brief(first, "a.py::go#Function").contains("observed"));
}

TEST(ColloquyMapRows, ARecordsOwnStampIsClearedByTheIndexAlone) {
  Json enriched = refiner::parse(Json::parse(kMap));
  enriched["symbols"]["a.py::go#Function"]["observed"] = {{"reason", "given"}};
  const ix::MapTables rows = tables_of(enriched);
  ix::CodeIndex index = ix::build(ix::MapTables(rows), {});
  EXPECT_EQ(ix::brief(index, "a.py::go#Function").at("observed"), Json({{"reason", "given"}}));
  ix::clear_observed(index, "a.py::go#Function");
  EXPECT_FALSE(ix::brief(index, "a.py::go#Function").contains("observed"));
  for (auto it = rows.symbols.begin(); it != rows.symbols.end(); ++it)  // the shared record is as it was
    EXPECT_EQ((*it).member("observed").has_value(), it.key() == "a.py::go#Function") << it.key();
  ix::stamp_observed(index, "no.py::such#Function", "dynamic");     // no node: nothing recorded
  EXPECT_EQ(index.observed.count("no.py::such#Function"), 0u);
}

TEST(ColloquyMapRows, KeyedTablesLookUpByHashInTheirOrder) {
  ix::MapTables t;
  ix::set_table(t, "defs", Json::parse(R"({"z": {"a": []}, "b": {}, "m": {"c": [1]}})"));
  ASSERT_EQ(t.defs.size(), 3u);
  EXPECT_EQ(t.defs.begin().key(), "z");
  ASSERT_TRUE(t.defs.find("m"));
  EXPECT_EQ(t.defs.value("m")->at("c"), Json::array({1}));
  EXPECT_EQ(t.defs.member("m", "c")->json(), Json::array({1}));
  EXPECT_FALSE(t.defs.find("q"));
  EXPECT_FALSE(t.defs.member("q", "c"));
  EXPECT_FALSE(t.defs.member("m", "q"));
  EXPECT_FALSE(t.defs.member("m", "c")->member("c"));  // a list has no members
  EXPECT_EQ(ix::tables_json(t).dump(), R"({"defs":{"z":{"a":[]},"b":{},"m":{"c":[1]}}})");
  // a row owned after a copy of the table leaves the copy's row
  ix::set_table(t, "symbols", Json::parse(R"({"z": {}, "b": {}})"));
  ix::MapTables copy = t;
  copy.symbols.replace_at(1, Json{{"new", 1}});
  EXPECT_TRUE(t.symbols[1].empty());
  EXPECT_EQ(copy.symbols[1].json(), Json({{"new", 1}}));
  EXPECT_EQ(copy.symbols.key_at(1), "b");
  EXPECT_EQ(copy.symbols.begin().key(), "z");
}

// Every kind of value comes back as it went in, number kinds included, and
// the views read it in place.
TEST(ColloquyMapRows, PackedValuesReadAsTheValuesPacked) {
  Json wide = Json::object();
  for (int i = 0; i < 300; ++i) wide["k" + std::to_string(i)] = std::string(static_cast<std::size_t>(i), 'x');
  const Json cases[] = {
      Json(),
      Json(true),
      Json(false),
      Json(0),
      Json(-1),
      Json(std::numeric_limits<std::int64_t>::min()),
      Json(std::numeric_limits<std::int64_t>::max()),
      Json(std::numeric_limits<std::uint64_t>::max()),
      Json(-0.0),
      Json(2.5e-300),
      Json(""),
      Json("h\u00e9 \u2603\n"),
      Json::array(),
      Json::object(),
      Json::parse(R"({"b": 1, "a": [null, {"c": [[]]}], "b2": {"": ""}})"),
      core::make_tuple(Json::array({1, "x"})),
      core::make_set(Json::array({2})),
      wide,
  };
  for (const Json& v : cases) {
    const ix::Packed packed(v);
    const ix::PackedView view = packed.view();
    const Json back = view.json();
    EXPECT_EQ(back, v);
    EXPECT_EQ(back.type(), v.type()) << static_cast<int>(v.type());
    EXPECT_EQ(view.type(), v.type()) << static_cast<int>(v.type());
    EXPECT_EQ(view.size(), v.size()) << static_cast<int>(v.type());
    EXPECT_EQ(view.empty(), v.empty()) << static_cast<int>(v.type());
    if (v.is_number_float()) {
      EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(v.get<double>()));
    }
  }
  EXPECT_TRUE(core::is_tuple(ix::Packed(core::make_tuple(Json::array({1}))).view().json()));
  const ix::Packed packed(wide);
  EXPECT_EQ(packed.view().member("k299")->text(), std::string(299, 'x'));
  EXPECT_FALSE(packed.view().member("k300"));
  std::vector<std::string> keys;
  packed.view().each_member([&](std::string_view k, ix::PackedView) { keys.emplace_back(k); });
  ASSERT_EQ(keys.size(), 300u);
  EXPECT_EQ(keys.front(), "k0");
  EXPECT_EQ(keys.back(), "k299");
  const ix::Packed list(Json::parse(R"([{"kind": "unresolved"}, 3, "t"])"));
  std::vector<std::string> items;
  list.view().each_item([&](ix::PackedView item) { items.push_back(item.json().dump()); });
  EXPECT_EQ(items, (std::vector<std::string>{R"({"kind":"unresolved"})", "3", R"("t")"}));
  EXPECT_TRUE(list.view().is_array());
  EXPECT_FALSE(list.view().member("kind"));
  EXPECT_THROW(ix::Packed(Json::binary({1, 2})), std::invalid_argument);
}

// An entry's texts that spell its key or begin it are views of the key's
// bytes; every other text (one the key does not begin, one too short to be
// worth a view, one the key is only a prefix of) is its own. Read back, the
// value is the one packed, the table's own and a replaced entry's alike.
TEST(ColloquyMapRows, AnEntrysTextsThatBeginItsKeyViewTheKey) {
  struct Case {
    std::string key;
    Json value;
    std::vector<std::string> viewing;  // members whose text views the key
  };
  const std::string id = "pkg/sub/a.py::A#Class.run#Method";
  const Case cases[] = {
      {id,
       Json::parse(R"({"id": "pkg/sub/a.py::A#Class.run#Method", "label": "run", "path": "pkg/sub/a.py",
                       "group": "pkg/sub/a.py::A#Class", "start_line": 2, "short": "pkg/sub/a.",
                       "other": "pkg/sub/b.py::A#Class",
                       "longer": "pkg/sub/a.py::A#Class.run#Method.x", "docstring": null,
                       "fields": ["pkg/sub/a.py::A#Class.run#Method", "pkg/sub/a.py", "pkg/sub/a.py::A#Class"]})"),
       {"id", "path", "group"}},
      // a key short enough to sit inside its string (and so inside the entry)
      {"b.py::f#Fun", Json::parse(R"({"id": "b.py::f#Fun", "path": "b.py", "label": "f"})"), {}},
      {"c/d/e.go::<module>", Json::parse(R"({"id": "c/d/e.go::<module>", "path": "c/d/e.go"})"), {"id"}},
      {"c/d/e.go::<module>", Json::parse(R"(["c/d/e.go::<module>", {"p": "c/d/e.go::<mod"}])"), {}},
      {"", Json::parse(R"({"id": "", "path": "x"})"), {}},
  };
  for (const Case& c : cases) {
    const ix::Entry e = ix::make_packed_entry(c.key, c.value);
    const ix::PackedView v = e->packed.view();
    EXPECT_EQ(v.json(), c.value) << c.key;
    EXPECT_EQ(v.json().dump(), c.value.dump()) << c.key;
    const auto inside_key = [&](std::string_view t) {
      return !t.empty() && t.data() >= e->key.data() && t.data() < e->key.data() + e->key.size();
    };
    v.each_member([&](std::string_view name, ix::PackedView m) {
      const bool views = std::find(c.viewing.begin(), c.viewing.end(), name) != c.viewing.end();
      EXPECT_EQ(inside_key(m.text()), views) << c.key << " " << name;
      if (m.is_string()) {
        EXPECT_EQ(m.text(), c.value[std::string(name)].get<std::string>());
        EXPECT_TRUE(m.is_text(c.value[std::string(name)].get<std::string>()));
        EXPECT_EQ(m.type(), Json::value_t::string);
        EXPECT_EQ(m.size(), 1u);
      }
    });
  }
  // the key's own text inside a list, and the members after a viewed text
  // read in their places
  const ix::Entry e = ix::make_packed_entry(id, Json::parse(R"({"id": "pkg/sub/a.py::A#Class.run#Method",
      "fields": ["pkg/sub/a.py::A#Class.run#Method", 7], "end_line": 9})"));
  const auto fields = e->packed.view().member("fields");
  ASSERT_TRUE(fields);
  std::vector<std::string> items;
  fields->each_item([&](ix::PackedView item) { items.push_back(item.json().dump()); });
  EXPECT_EQ(items, (std::vector<std::string>{"\"" + id + "\"", "7"}));
  EXPECT_EQ(e->packed.view().member("end_line")->json(), 9);

  // a packed table's entries, replaced and read again; the map's value gone
  ix::MapTables t;
  {
    Json symbols = Json::object();
    symbols[id] = Json{{"id", id}, {"path", "pkg/sub/a.py"}};
    ix::set_table(t, "symbols", std::move(symbols));
  }
  t.symbols.replace_at(0, Json{{"id", id}, {"path", "pkg/sub/a.py"}, {"label", "run"}});
  EXPECT_EQ(t.symbols[0].member("id")->text(), id);
  EXPECT_EQ(t.symbols[0].member("path")->text(), "pkg/sub/a.py");
  EXPECT_EQ(t.symbols[0].json().dump(), R"({"id":")" + id + R"(","path":"pkg/sub/a.py","label":"run"})");
}

TEST(ColloquyMapRows, ATableOfTheWrongKindFailsAsOverTheMap) {
  struct Case {
    const char* key;
    Json value;
    const char* message;
  };
  const Case cases[] = {
      {"edges", Json::object(), "edges must be a list, not dict"},
      {"references", nullptr, "references must be a list, not NoneType"},
      {"inheritance", "x", "inheritance must be a list, not str"},
      {"defs", Json::array(), "defs must be a dict, not list"},
      {"external_calls", 1, "external_calls must be a dict, not int"},
  };
  for (const Case& c : cases) {
    Json enriched = refiner::parse(Json::parse(kMap));
    enriched[c.key] = c.value;
    try {
      ix::build(enriched);
      ADD_FAILURE() << c.key;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // the same over the tables
    try {
      ix::build(tables_of(enriched), {});
      ADD_FAILURE() << c.key;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  Json no_symbols = refiner::parse(Json::parse(kMap));
  no_symbols.erase("symbols");
  EXPECT_THROW(ix::build(tables_of(no_symbols), {}), core::TypeError);
  Json no_files = refiner::parse(Json::parse(kMap));
  no_files.erase("files");
  EXPECT_THROW(ix::build(tables_of(no_files), {}), core::KeyError);
}
