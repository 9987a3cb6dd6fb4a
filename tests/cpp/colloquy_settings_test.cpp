/*
 * Checks the tool catalogue and the steps that reshape it: stripping description fragments,
 * renaming tools, and wrapping schemas for the OpenAI format. It also covers the short key
 * argument that labels a tool call and the lazy pairing of call arguments with parameter names.
 * The catalogue functions hand out fresh JSON, which apply_gate edits in place, while alias_schema
 * and anthropic_tools_to_openai return new values. Key order matters throughout, so several tests
 * compare key lists or dumped text.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/settings/aliasing.h"
#include "colloquy/settings/arguments.h"
#include "colloquy/settings/catalogue.h"
#include "colloquy/settings/gate.h"
#include "colloquy/settings/json_tree.h"
#include "colloquy/settings/provider.h"
#include "core/errors.h"

namespace s = colloquy::settings;
using core::Json;

namespace {

TEST(Catalogue, ListsAreFreshCopiesInTheirOrder) {
  Json a = s::chat_tools();
  ASSERT_EQ(a.size(), 23u);
  EXPECT_EQ(a[0]["name"], "read_reference");
  EXPECT_EQ(a[22]["name"], "in_flight_message");
  // The change goes to the caller's copy. If the catalogue shared its JSON, an in-place edit such
  // as apply_gate's would leak into the next caller's list.
  a[0]["name"] = "changed";
  EXPECT_EQ(s::chat_tools()[0]["name"], "read_reference");
  EXPECT_EQ(s::edit_tools().size(), 5u);
  EXPECT_EQ(s::exec_tools()[2]["name"], "shell");
  EXPECT_EQ(s::escalate_tools()[0]["name"], "upgrade_to_pro");
}

TEST(Catalogue, RememberTakesTheGivenTypesInItsPlace) {
  const Json tools = s::memory_tools(Json::array({"b", "a"}));
  const Json& type = tools[0]["input_schema"]["properties"]["type"];
  // The given types keep their order; a sorted enum would be "a", "b".
  EXPECT_EQ(type["enum"], Json::array({"b", "a"}));
  // The enum has to land between "type" and "description". Appending it at the end would change
  // the serialized schema, so the keys are read in iteration order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : type.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "enum", "description"}));
}

TEST(Gate, TableHoldsSeventeenToolsAndTwentyThreeFragments) {
  std::size_t fragments = 0;
  for (const auto& [tool, list] : s::philosophy_strips()) fragments += list.size();
  EXPECT_EQ(s::philosophy_strips().size(), 17u);
  EXPECT_EQ(fragments, 23u);
  // A tool without fragments gives a null pointer, not an empty list, so callers have to test it
  // before use.
  EXPECT_EQ(s::strips_for("edit_lines"), nullptr);
  ASSERT_NE(s::strips_for("profile"), nullptr);
  EXPECT_EQ(s::strips_for("profile")->size(), 2u);
}

TEST(Gate, FragmentsBecomeOneSpaceThenWhitespaceCollapses) {
  const std::vector<std::string_view> frags{"cut me. ", "x"};
  struct Case {
    std::string in, want;
  };
  // In the first case each "cut me. " becomes a space, which gives "A.  B.  C.", and collapsing
  // leaves single spaces. The space matters in "axbxc": plain removal would give "abc". Spaces at
  // the ends are trimmed, so text made only of fragments becomes empty.
  const Case cases[] = {
      {"A. cut me. B. cut me. C.", "A. B. C."},
      {"  lead\t\ttrail \n", "lead trail"},
      {"axbxc", "a b c"},
      {"cut me. cut me. ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(s::gate_description(c.in, frags), c.want) << c.in;
}

TEST(Gate, MissingKeysAndTheSwitch) {
  Json no_name = Json::array({Json{{"description", "d"}}});
  // Each tool must have a name, since the fragments are looked up by it. The description is
  // required only for tools in the table: "recall" throws without one, "shell" does not.
  EXPECT_THROW(s::apply_gate(no_name, false), core::KeyError);
  Json listed_no_description = Json::array({Json{{"name", "recall"}}});
  EXPECT_THROW(s::apply_gate(listed_no_description, false), core::KeyError);
  Json unlisted = Json::array({Json{{"name", "shell"}}});
  EXPECT_NO_THROW(s::apply_gate(unlisted, false));

  Json tools = s::memory_tools(Json::array());
  const Json authored = tools;
  // True leaves the authored text alone, so the same list can be used again for the stripping run
  // below.
  s::apply_gate(tools, true);
  EXPECT_EQ(tools, authored);
  s::apply_gate(tools, false);
  EXPECT_EQ(tools[1]["description"],
            "Read the full text of one memory by name (the index in your prompt lists what exists -- ).");
}

TEST(Aliasing, WholeWordsOnlyAndTheSwitch) {
  EXPECT_EQ(s::tool_alias_pattern(),
            "\\b(call_tree|get_hierarchy|skim_source|backflow|forwardflow|trace_path|profile)\\b");
  // Longer tool names are matched as whole words, and the comma after one ends the word.
  EXPECT_EQ(s::alias_text("use call_tree, then skim_source.", true), "use call_hierarchy, then outline.");
  // An underscore, a digit or an accented letter next to the name makes it part of a longer word.
  // The accented case needs boundaries that know characters, since the bytes of "\xC3\xA9" alone
  // would not count as word characters.
  EXPECT_EQ(s::alias_text("my_profile \xC3\xA9profile profile2", true), "my_profile \xC3\xA9profile profile2");
  EXPECT_EQ(s::alias_text("call_tree", false), "call_tree");
  // canon_tool goes the other way, from the alias back to the real name, and passes unknown names
  // through.
  EXPECT_EQ(s::canon_tool("outline", true), "skim_source");
  EXPECT_EQ(s::canon_tool("outline", false), "outline");
  EXPECT_EQ(s::canon_tool("nothing", true), "nothing");
}

TEST(Aliasing, SchemaCopiesKeepTuplesAndAliasOnlyWholeNames) {
  const Json given = {{"name", "profile tool"},
                      {"description", "profile tool"},
                      {"t", core::make_tuple(Json::array({"backflow", 1}))}};
  const Json got = s::alias_schema(given, true);
  // A "name" is replaced only when the whole value is a tool name, so "profile tool" stays, while
  // the same text as a description has the word replaced. The tuple keeps its tag, and the string
  // inside it is aliased too.
  EXPECT_EQ(got["name"], "profile tool");
  EXPECT_EQ(got["description"], "symbol_overview tool");
  ASSERT_TRUE(core::is_tuple(got["t"]));
  EXPECT_EQ(core::tagged_items(got["t"]), Json::array({"trace_value_origin", 1}));
  // Here a whole name is replaced even with the flag false, unlike in alias_text.
  EXPECT_EQ(s::alias_schema(Json{{"name", "trace_path"}}, false)["name"], "find_call_path");
}

TEST(Provider, KeyArgumentCases) {
  struct Case {
    Json input;
    std::string want;
  };
  // Input that is not a map gives an empty string, and so do empty or false values, which are
  // skipped in favour of the next key. Strings are cut to 50 characters. Other values print the
  // way Python would show them: True, None, a trailing comma in a one-item tuple, and double
  // quotes around text that holds only a single quote. When both quotes occur, single quotes are
  // used and the inner one is escaped.
  const Case cases[] = {
      {nullptr, ""},
      {Json::array({"path"}), ""},
      {Json{{"name_or_id", ""}, {"path", "a/b.py"}}, "a/b.py"},
      {Json{{"query", Json::array({"a", "b"})}}, "['a', 'b']"},
      {Json{{"query", Json::array({"it's", "q\"'"})}}, "[\"it's\", 'q\"\\'']"},
      {Json{{"query", std::string(80, 'x')}}, std::string(50, 'x')},
      {Json{{"path", 0}, {"topic", false}, {"names", Json::object()}}, ""},
      {Json{{"path", 12}}, "12"},
      {Json{{"path", 2.5}}, "2.5"},
      {Json{{"path", true}}, "True"},
      {Json{{"path", Json{{"k", nullptr}}}}, "{'k': None}"},
      {Json{{"path", core::make_tuple(Json::array({"a"}))}}, "('a',)"},
      {Json{{"path", Json::array({"\n\x01\xC3\xA9"})}}, "['\\n\\x01\xC3\xA9']"},
  };
  for (const Case& c : cases) EXPECT_EQ(s::key_arg(c.input), c.want) << c.input.dump();
}

TEST(Provider, OpenAIWrappersAndMissingKeys) {
  const Json tools = s::escalate_tools();
  const Json got = s::anthropic_tools_to_openai(tools);
  ASSERT_EQ(got.size(), 1u);
  // The dumped texts are compared so that the order of the keys counts as well as their values.
  EXPECT_EQ(got[0].dump(), Json({{"type", "function"},
                                 {"function",
                                  {{"name", tools[0]["name"]},
                                   {"description", tools[0]["description"]},
                                   {"parameters", tools[0]["input_schema"]}}}})
                               .dump());
  Json broken = tools;
  broken[0].erase("input_schema");
  EXPECT_THROW(s::anthropic_tools_to_openai(broken), core::KeyError);
  EXPECT_EQ(s::anthropic_tools_to_openai(Json::array()), Json::array());
}

TEST(Provider, KeyArgumentOfAToolInputReadsOnlyValuesThere) {
  using s::JsonTree;
  // A null value is no value: the next listed key names the call.
  EXPECT_EQ(s::key_arg_of<JsonTree>(Json{{"name_or_id", nullptr}, {"path", "a.py"}}), "a.py");
  // "other" is not one of the listed keys, so it is passed over although it comes first; the
  // number under "topic" is printed as text.
  EXPECT_EQ(s::key_arg_of<JsonTree>(Json{{"other", "x"}, {"topic", 7}}), "7");
  EXPECT_EQ(s::key_arg_of<JsonTree>(Json::array({"path"})), "");
  EXPECT_EQ(s::key_arg_of<JsonTree>(Json{{"path", false}}), "");
}

TEST(Arguments, TheLazyBinderReadsItsParametersAtTheFirstNext) {
  int reads = 0;
  bool fail = true;
  // The callback captures by reference, so the test can count the reads and switch the failure off
  // between calls.
  s::LazyArgBinder pairs("1, b=2", [&] {
    ++reads;
    if (fail) throw core::TypeError("params must be str");
    return std::vector<std::string>{"self", "a", "b"};
  }, "python");
  EXPECT_EQ(reads, 0);
  EXPECT_THROW(pairs.next(), core::TypeError);
  fail = false;  // a failed read is tried again
  using Pair = std::pair<std::string, std::string>;
  // "self" takes no argument, so the first positional value goes to "a". The two reads are the
  // failed one and the one that succeeded; later calls use the names already read.
  EXPECT_EQ(pairs.next(), Pair("a", "1"));
  EXPECT_EQ(pairs.next(), Pair("b", "2"));
  EXPECT_FALSE(pairs.next());
  EXPECT_EQ(reads, 2);
}

}  // namespace
