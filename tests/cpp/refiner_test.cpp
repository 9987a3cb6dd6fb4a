// The JSON front ends of the refiner, which C++ callers use and Python
// cannot reach: skims and call-edge counts over JSON maps, and parse moving
// the document's tables instead of copying them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "refiner/enriched.h"
#include "refiner/skims.h"
#include "refiner/utilities.h"

using core::Json;

namespace {

std::string skim_of(const Json& data, const Json* cands, std::optional<std::int64_t> cap,
                    const std::string& scope) {
  for (auto& [id, text] : refiner::skims::build(refiner::skims::tables_from_json(data, cands), cap))
    if (id == scope) return text;
  return "<none>";
}

}  // namespace

TEST(RefinerSkims, JsonTablesGiveTheSameOutline) {
  const Json data = Json::parse(R"({
    "defs": {"s": {"n": [{"line": 2, "rhs": "0", "indent": 4}, {"line": 5, "rhs": 1, "aug": true, "indent": 8}]}},
    "flow": {"s": [{"line": 3, "text": "for p in ps:", "indent": 4}]},
    "external_calls": {"s": [{"name": "print", "line": 4, "args": "p", "indent": 8},
                             {"name": "log.flush", "line": 6, "kind": "unresolved", "reason": "untyped_local", "indent": 4}]},
    "edges": [{"caller": "s", "callee": "a.py::load#Function", "sites": [{"line": 4, "indent": 8}]},
              {"callee": "a.py::unused", "sites": []}]
  })");
  const Json cands = Json::parse(R"([{"caller": "s", "callee_name": "emit", "candidates": ["x", "y", "z", "w"],
                                      "sites": [{"line": 7, "args": "n", "indent": 4}]}])");
  // Four candidates print as the first three names and "+1 more".
  EXPECT_EQ(skim_of(data, &cands, std::nullopt, "s"),
            "2 n = 0\n"
            "3 for p in ps:\n"
            "4     print(p)  [extrn]\n"
            "4     load#Function()  [rslvd]\n"
            "5     n += 1\n"
            "6 log.flush()  [unrslvd: untyped_local]\n"
            "7 emit(n)  [cand: 4 -> x, y, z, +1 more]");
  // Without the candidate call six steps remain. A cap of 2 keeps the first two, then adds a line
  // with the full total, not the number left out.
  EXPECT_EQ(skim_of(data, nullptr, 2, "s"), "2 n = 0\n3 for p in ps:\n... (6 steps total)");
}

TEST(RefinerSkims, JsonUnpackingOnceSitesWithoutALineLeftOutEmptyElseDropped) {
  // The raw string needs the delimiter j because the JSON contains a closing parenthesis followed
  // by a quote, as in "f()", which would end a plain raw string early.
  const Json data = Json::parse(R"j({
    "defs": {"s": {"a": [{"line": 2, "rhs": "f()", "indent": 4, "unpack": "a, b = f()"}],
                   "b": [{"line": 2, "rhs": "f()", "indent": 4, "unpack": "a, b = f()"}]}},
    "flow": {"s": [{"line": 3, "text": "if a:", "indent": 4}, {"line": 5, "text": "else:", "indent": 4},
                   {"line": 6, "text": "try:", "indent": 4}, {"line": 8, "text": "else:", "indent": 4}]},
    "external_calls": {"s": [{"name": "f", "line": 2, "indent": 4}, {"name": "nowhere", "indent": 4},
                             {"name": "g", "line": 7, "indent": 8}]},
    "edges": [{"caller": "s", "callee": "a.py::h#Function", "sites": [{"args": "x"}, {"line": 4, "indent": 8}]}]
  })j");
  EXPECT_EQ(skim_of(data, nullptr, std::nullopt, "s"),
            "2 a, b = f()  [extrn]\n"
            "3 if a:\n"
            "4     h#Function()  [rslvd]\n"
            "6 try:\n"
            "7     g()  [extrn]");
}

namespace {

// An object of the fields given, in order.
Json object_of(const std::vector<std::pair<std::string, Json>>& fields) {
  Json out = Json::object();
  for (const auto& [key, value] : fields) out[key] = value;
  return out;
}

// A map holding one table: `key` -> {"s": value}, or the edge list itself.
Json map_of(const std::string& key, const Json& value) {
  // Edges name their own caller, so the list is not wrapped under "s". A test that passes edges
  // must set caller to "s" itself, or skim_of finds no outline.
  return object_of({{key, key == "edges" ? value : object_of({{"s", value}})}});
}

}  // namespace

// Each table's numbers and texts come back from its packed pieces as they
// were read: the ends of the 64-bit range, lengths across a byte of length,
// inner NULs and multi-byte text.
TEST(RefinerSkims, PackedPiecesKeepEveryValue) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  // At 300 bytes the length does not fit in one byte.
  const std::string long_text(300, 'x');
  // 127 one-byte letters and a two-byte one make 129 bytes, just past what seven bits can count.
  const std::string edge_text = std::string(127, 'y') + "\xc3\xa9";
  // The explicit length of 3 is needed: built from the literal alone, the string would stop at the
  // NUL.
  const std::string nul_text("a\0b", 3);
  const std::string lo_s = std::to_string(lo), hi_s = std::to_string(hi);
  struct Case {
    Json data;
    std::string skim;
  };
  // A lone step prints without indentation even when its indent is an end of the 64-bit range. A
  // missing indent counts as 0, so next to a step at -3 it prints three spaces. Depth stops at 16
  // spaces, as the step with the largest indent shows beside one at 0. Lines sort as signed
  // numbers, which puts the smallest value and -1 first.
  const std::vector<Case> cases = {
      {map_of("flow", Json::array({object_of({{"line", lo}, {"text", "low"}, {"indent", hi}})})), lo_s + " low"},
      {map_of("flow", Json::array({object_of({{"line", hi}, {"text", long_text}, {"indent", lo}})})),
       hi_s + " " + long_text},
      {map_of("flow", Json::array({object_of({{"line", -1}, {"text", nul_text}}),
                                   object_of({{"line", 128}, {"text", edge_text}, {"indent", 5}})})),
       "-1 " + nul_text + "\n128      " + edge_text},
      {map_of("defs", object_of({{"n\xc3\xa9", Json::array({object_of({{"line", 16384}, {"rhs", long_text},
                                                                       {"aug", true}, {"indent", -3}})})},
                                 {"m", Json::array({object_of({{"line", 1}, {"rhs", ""}, {"unpack", nul_text}})})}})),
       "1    " + nul_text + "\n16384 n\xc3\xa9 += " + long_text},
      {map_of("external_calls",
              Json::array({object_of({{"name", edge_text}, {"line", 2}, {"args", long_text}, {"kind", "unresolved"},
                                      {"reason", nul_text}}),
                           object_of({{"name", "f"}, {"line", lo}, {"args", ""}, {"indent", hi}})})),
       lo_s + " " + std::string(16, ' ') + "f()  [extrn]\n2 " + edge_text + "(" + long_text + ")  [unrslvd: " +
           nul_text + "]"},
      {map_of("edges", Json::array({object_of({{"caller", "s"}, {"callee", "a::" + edge_text},
                                               {"sites", Json::array({object_of({{"line", hi}, {"args", long_text}})})}})})),
       hi_s + " " + edge_text + "(" + long_text + ")  [rslvd]"},
  };
  for (const Case& c : cases) EXPECT_EQ(skim_of(c.data, nullptr, std::nullopt, "s"), c.skim) << c.data.dump();
}

// An edge's step shows its callee's name past the first "::", and nothing
// of a callee without one.
TEST(RefinerSkims, EdgeStepsShowTheCalleeNamePastTheFirstSeparator) {
  // Only the first "::" separates, so "a.py::C::m#Method" keeps "C::m#Method". A single colon does
  // not count, and a callee with no name to show still gives a step with its line, arguments and
  // tag.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.py::f#Function", "3 f#Function(x)  [rslvd]"},
      {"a.py::C::m#Method", "3 C::m#Method(x)  [rslvd]"},
      {"a.py::", "3 (x)  [rslvd]"},
      {"::g", "3 g(x)  [rslvd]"},
      {"no separator", "3 (x)  [rslvd]"},
      {"a.py:f", "3 (x)  [rslvd]"},
      {"", "3 (x)  [rslvd]"},
  };
  for (const auto& [callee, skim] : cases) {
    const Json data = map_of("edges", Json::array({object_of({{"caller", "s"}, {"callee", callee},
                                                              {"sites", Json::array({object_of({{"line", 3}, {"args", "x"}})})}})}));
    EXPECT_EQ(skim_of(data, nullptr, std::nullopt, "s"), skim) << callee;
  }
}

// Scope ids are held once each and read back as added, across blocks,
// after the lookup is dropped and after a move.
TEST(RefinerSkims, ScopeIdsHoldEachTextOnce) {
  refiner::skims::ScopeIds ids;
  // The texts must all differ, since the loop below expects text i to get number i. The empty one,
  // the one with an inner NUL and the very long one are edge cases for how lengths are kept.
  std::vector<std::string> texts = {"", std::string("a\0b", 3), "n\xc3\xa9", std::string(100000, 'L')};
  for (int i = 0; i < 3000; ++i) texts.push_back("pkg/mod.py::f" + std::to_string(i) + std::string(40, '.'));
  std::vector<std::uint32_t> numbers;
  for (const std::string& t : texts) numbers.push_back(ids.add(t));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(numbers[i], i);
    // Adding a known text returns its first number and adds no entry, which the size check after
    // the loop confirms.
    EXPECT_EQ(ids.add(texts[i]), numbers[i]) << i;
  }
  EXPECT_EQ(ids.size(), texts.size());
  // Sealing comes after the last add, because the lookup that add uses to find repeats is gone
  // afterwards. Reading by number must still work.
  ids.seal();
  const refiner::skims::ScopeIds moved = std::move(ids);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(moved[numbers[i]], texts[i]) << i;
}

// A scope the defs, flow and external calls all name is one outline, and
// scopes come in the order the tables first name them.
TEST(RefinerSkims, AScopeNamedByEveryTableIsOneOutline) {
  const Json data = Json::parse(R"({
    "defs": {"b": {"n": [{"line": 1, "rhs": "0"}]}, "a": {"m": [{"line": 2, "rhs": "1"}]}},
    "flow": {"c": [{"line": 5, "text": "pass"}], "a": [{"line": 3, "text": "if m:"}]},
    "external_calls": {"a": [{"name": "g", "line": 4}], "d": [{"name": "h", "line": 6}]},
    "edges": [{"caller": "e", "callee": "x.py::k", "sites": [{"line": 7}]},
              {"caller": "a", "callee": "x.py::j", "sites": [{"line": 8}]}]
  })");
  std::vector<std::pair<std::string, std::string>> want = {
      {"b", "1 n = 0"}, {"a", "2 m = 1\n3 if m:\n4 g()  [extrn]\n8 j()  [rslvd]"}, {"c", "5 pass"},
      {"d", "6 h()  [extrn]"}, {"e", "7 k()  [rslvd]"}};
  EXPECT_EQ(refiner::skims::build(refiner::skims::tables_from_json(data, nullptr), std::nullopt), want);
}

TEST(RefinerSkims, JsonMissingFieldNamesTheKey) {
  const Json data = Json::parse(R"({"flow": {"s": [{"line": 1}]}})");
  // A plain try block is used instead of EXPECT_THROW because the message matters too: it must be
  // the bare key. The error comes from reading the tables, before any outline is built.
  try {
    refiner::skims::tables_from_json(data, nullptr);
    FAIL() << "no error";
  } catch (const core::KeyError& e) {
    EXPECT_STREQ(e.what(), "text");
  }
}

TEST(RefinerUtilities, JsonCallEdgeCounts) {
  const Json data = Json::parse(R"({"edges": [
    {"caller": "a", "callee": "b", "sites": [1, 2]}, {"caller": "b", "callee": "a", "sites": []},
    {"caller": "a", "callee": "b", "sites": [3]}]})");
  const auto table = refiner::load_call_edges(data);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].caller, "a");
  // The second edge from a to b has one site and replaces the earlier count of 2. The counts are
  // not summed to 3.
  EXPECT_EQ(table[0].sites, 1);
  EXPECT_EQ(table[1].callee, "a");
  // An empty site list still makes an entry, with a count of 0, whereas a null list is a type
  // error.
  EXPECT_EQ(table[1].sites, 0);
  EXPECT_THROW(refiner::load_call_edges(Json::parse(R"({"edges": [{"caller": "a", "callee": "b", "sites": null}]})")),
               core::TypeError);
}

// The table made in place against a plain model of it: a pair met again
// keeps its first place and takes the later count. Short ids (held inside
// their strings) and long ones, pairs moved down past a repeat and met again.
TEST(RefinerUtilities, CallEdgeCountsKeepFirstPlacesThroughRepeats) {
  using Edges = std::vector<refiner::CallEdgeCount>;
  // Searches the output from the start for each edge. It is slow but plain enough to serve as the
  // expected answer.
  const auto model = [](const Edges& edges) {
    Edges out;
    for (const auto& e : edges) {
      auto at = std::find_if(out.begin(), out.end(),
                             [&](const auto& o) { return o.caller == e.caller && o.callee == e.callee; });
      if (at == out.end()) out.push_back(e);
      else at->sites = e.sites;
    }
    return out;
  };
  const std::string longer(40, 'x');
  const auto e = [](std::string a, std::string b, std::int64_t n) { return refiner::CallEdgeCount{a, b, n}; };
  // In the fifth case the repeat of a, b moves c, d and e, f down one place, and both are then met
  // again at their new places, giving counts 2, 5 and 6. The last case has pairs whose joined
  // texts are equal, "ab" with "c" and "a" with "bc", which must stay separate entries.
  std::vector<Edges> cases{
      {},
      {e("a", "b", 1)},
      {e("a", "b", 1), e("a", "b", 2), e("a", "b", 3)},
      {e("a", "b", 1), e("b", "a", 2), e("c", "d", 3)},
      {e("a", "b", 1), e("a", "b", 2), e("c", "d", 3), e("e", "f", 4), e("c", "d", 5), e("e", "f", 6)},
      {e("a", "b", 1), e("a", "b", 2), e("a", "c", 3), e("a", "c", 4), e("b", "c", 5), e("a", "c", 6), e("b", "c", 7)},
      {e(longer, "b", 1), e(longer, "b", 2), e("c", longer, 3), e(longer + "y", longer, 4), e("c", longer, 5),
       e(longer + "y", longer, 6), e(longer, "b", 7)},
      {e("ab", "c", 1), e("a", "bc", 2), e("ab", "c", 3), e("a", "bc", 4)},
  };
  Edges mixed;  // many repeats among short and long ids
  for (int i = 0; i < 5000; ++i) {
    // 7919 is not a multiple of the prime 613, so k runs through all 613 values before repeating,
    // and each value gives a different pair. The pair for k = 0 is met at i = 0, 613 and so on up
    // to 4904, so it must end in first place with count 4904.
    const int k = (i * 7919) % 613;
    const std::string caller = (k % 3 == 0 ? longer : std::string()) + "c" + std::to_string(k % 41);
    mixed.push_back(e(caller, "d" + std::to_string(k % 17), i));
  }
  cases.push_back(mixed);
  for (const Edges& edges : cases) {
    const Edges want = model(edges);
    const Edges got = refiner::count_call_edges(edges);
    // A size mismatch has to stop the test here, since the loop below indexes both tables by the
    // same i.
    ASSERT_EQ(got.size(), want.size()) << edges.size();
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].caller, want[i].caller) << i;
      EXPECT_EQ(got[i].callee, want[i].callee) << i;
      EXPECT_EQ(got[i].sites, want[i].sites) << i;
    }
  }
}

TEST(RefinerParse, CopiesOrMovesThePassthroughTables) {
  const Json doc = Json::parse(R"({"schema": 3, "edges": [{"caller": "a"}], "files": [{"path": "m.py"}],
                                   "unindexed_total": 400})");
  const Json copied = refiner::parse(doc);
  EXPECT_EQ(doc["edges"].size(), 1u);
  // Moves from a second copy, so doc stays whole and both results come from equal input.
  Json moving = doc;
  const Json moved = refiner::parse(std::move(moving));
  EXPECT_EQ(moved, copied);
  // The symbol for the module is made from the file entry, with the path as its label.
  EXPECT_EQ(moved["symbols"]["m.py::<module>"]["label"], "m.py");
  EXPECT_FALSE(moved.contains("unindexed_total"));
  // The document has no such table, and the result still holds an empty list for it.
  EXPECT_EQ(core::dumps(moved.at("other_files")), "[]");
}
