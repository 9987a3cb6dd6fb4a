// The mention index's table over the core alone: copies and moves keep their
// lookups, and answer linking reads the core's table.
#include <gtest/gtest.h>

#include <memory>

#include "colloquy/index/code_index.h"
#include "colloquy/index/linkify.h"
#include "colloquy/index/mentions.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

ix::CodeIndex shop() {
  return ix::build(refiner::parse(Json::parse(R"({
    "files": [{"path": "src/w.py", "structure": [
      {"type": "Class", "name": "Widget", "qualified_name": "Widget#Class", "start_line": 1, "end_line": 9,
       "children": [{"type": "Method", "name": "run", "qualified_name": "Widget#Class.run#Method",
                     "start_line": 2, "end_line": 3, "children": []}]}]}],
    "edges": []})")));
}

constexpr const char* kRun = "src/w.py::Widget#Class.run#Method";

}  // namespace

TEST(ColloquyMentions, CopiesAndMovesKeepTheirLookups) {
  auto original = std::make_unique<ix::MentionIndex>(shop().mention_index());
  ix::MentionIndex copy = *original;
  ix::MentionIndex assigned;
  assigned = *original;
  ix::MentionIndex moved = std::move(*original);
  original.reset();
  for (const ix::MentionIndex* m : {&copy, &assigned, &moved}) {
    ASSERT_NE(m->sole_id("Widget.run"), nullptr);
    EXPECT_EQ(*m->sole_id("Widget.run"), kRun);
    EXPECT_EQ(*m->sole_id("src"), "dir::src");
    EXPECT_EQ(m->sole_id("nosuch"), nullptr);
    EXPECT_EQ(m->size(), copy.size());
  }
}

TEST(ColloquyMentions, KeysInInsertionOrderWithTheirIds) {
  const ix::MentionIndex m = shop().mention_index();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m.entry(0).key, "w.py");
  EXPECT_EQ(m.entry(m.size() - 1).key, "src");
  EXPECT_EQ(m.ids().back(), "dir::src");
}

TEST(ColloquyMentions, LinkifyReadsTheCoreTable) {
  const ix::CodeIndex index = shop();
  EXPECT_EQ(ix::linkify(index.mention_index(), "<p><code>Widget.run()</code> <code>run</code></p>"),
            std::string("<p><code class=\"nav-ref\" data-nav-id=\"") + kRun +
                "\">Widget.run()</code> <code class=\"nav-ref\" data-nav-id=\"" + kRun + "\">run</code></p>");
}
