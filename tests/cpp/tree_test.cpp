#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/tree.h"
#include "platform/langpack/grammars.h"

TEST(Tree, EveryGrammarLoads) {
  for (const auto& name : langpack::grammar_names()) {
    const TSLanguage* g = langpack::grammar(name);
    ASSERT_NE(g, nullptr) << name;
    // Each grammar must parse with the core it was built for.
    EXPECT_NO_THROW(core::ts::parse(g, "", name)) << name;
  }
  EXPECT_EQ(langpack::grammar("cobol"), nullptr);
  EXPECT_THROW(langpack::parse("cobol", "x"), core::ValueError);
}

TEST(Tree, NodeTextAndChildren) {
  auto tree = langpack::parse("python", "def f(a):\n    return a\n");
  TSNode root = tree->root();
  EXPECT_EQ(core::ts::type(root), "module");
  auto kids = core::ts::named_children(root);
  ASSERT_EQ(kids.size(), 1u);
  TSNode name = core::ts::child_by_field(kids[0], "name");
  EXPECT_EQ(core::ts::node_text(tree->source(), name), "f");
  EXPECT_EQ(core::ts::start_line(kids[0]), 1u);
  EXPECT_EQ(core::ts::end_line(kids[0]), 2u);
  EXPECT_TRUE(core::ts::is_null(core::ts::child_by_field(kids[0], "nope")));
}

TEST(Tree, ParseBudget) {
  // Thousands of open tags: the HTML scanner restores a state that grows with them.
  std::string nested;
  for (int i = 0; i < 40000; ++i) nested += "<div>";
  EXPECT_THROW(langpack::parse("html", nested), core::ParseBudgetError);
  // The thread's parser starts afresh after a cancelled parse.
  auto tree = langpack::parse("html", "<div><p>x</p></div>");
  EXPECT_FALSE(core::ts::has_error(tree->root()));
  EXPECT_LT(core::ts::last_parse_work(), core::ts::parse_budget(tree->source().size()));
  // An explicit budget below what a small parse needs cuts it too.
  EXPECT_THROW(core::ts::parse(langpack::grammar("python"), "def f():\n    return 1\n", "python", 10),
               core::ParseBudgetError);
  // The error is a RuntimeError, as the bridge maps it.
  EXPECT_THROW(langpack::parse("html", nested), core::RuntimeError);
}

TEST(Tree, FieldLookup) {
  auto tree = langpack::parse("python", "def f(a):\n    return a\n");
  const TSNode def = core::ts::named_children(tree->root())[0];
  const TSLanguage* py = langpack::grammar("python");
  // Ids are the grammar's own, kept per thread: the same id on every lookup.
  const TSFieldId name_id = core::ts::field_id(py, "name");
  EXPECT_NE(name_id, 0);
  EXPECT_EQ(core::ts::field_id(py, "name"), name_id);
  EXPECT_EQ(core::ts::field_id(py, "nope"), 0);
  EXPECT_EQ(core::ts::field_id(py, ""), 0);
  EXPECT_EQ(core::ts::field_id(nullptr, "name"), 0);
  // The cache is per grammar: the same name in another grammar has that grammar's id.
  const TSLanguage* go = langpack::grammar("go");
  EXPECT_NE(core::ts::field_id(go, "name"), 0);
  EXPECT_EQ(core::ts::field_id(go, "superclasses"), 0);
  EXPECT_NE(core::ts::field_id(py, "superclasses"), 0);
  // Absent, unknown, empty and null all give a null node.
  EXPECT_EQ(core::ts::node_text(tree->source(), core::ts::child_by_field(def, "parameters")), "(a)");
  EXPECT_TRUE(core::ts::is_null(core::ts::child_by_field(def, "return_type")));
  EXPECT_TRUE(core::ts::is_null(core::ts::child_by_field(def, "")));
  EXPECT_TRUE(core::ts::is_null(core::ts::child_by_field(TSNode{}, "name")));
}

TEST(Tree, ChildIteration) {
  auto tree = langpack::parse("python", "f(a, b)\n");
  const TSNode args = core::ts::child_by_field(core::ts::named_child(core::ts::named_child(tree->root(), 0), 0),
                                               "arguments");
  ASSERT_EQ(core::ts::type(args), "argument_list");
  std::vector<std::string> all, named;
  for (TSNode c : core::ts::children(args)) all.emplace_back(core::ts::type(c));
  for (TSNode c : core::ts::named_children(args)) named.emplace_back(core::ts::type(c));
  EXPECT_EQ(all, (std::vector<std::string>{"(", "identifier", ",", "identifier", ")"}));
  EXPECT_EQ(named, (std::vector<std::string>{"identifier", "identifier"}));
  // A leaf and a null node have no children.
  EXPECT_TRUE(core::ts::children(core::ts::named_child(args, 0)).empty());
  EXPECT_TRUE(core::ts::named_children(core::ts::named_child(args, 0)).empty());
  EXPECT_TRUE(core::ts::children(TSNode{}).empty());
  EXPECT_TRUE(core::ts::named_children(TSNode{}).empty());
}
