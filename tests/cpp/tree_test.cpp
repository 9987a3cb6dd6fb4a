#include <gtest/gtest.h>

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
