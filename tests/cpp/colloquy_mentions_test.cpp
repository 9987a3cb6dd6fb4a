// The mention index's table over the core alone: copies and moves keep their
// lookups, and answer linking reads the core's table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"
#include "colloquy/index/linkify.h"
#include "colloquy/index/mentions.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

// One file with one class and one method: enough for a file, a directory and a qualified method
// name to land in the mention table.
ix::CodeIndex shop() {
  return ix::build(refiner::parse(Json::parse(R"({
    "files": [{"path": "src/w.py", "structure": [
      {"type": "Class", "name": "Widget", "qualified_name": "Widget#Class", "start_line": 1, "end_line": 9,
       "children": [{"type": "Method", "name": "run", "qualified_name": "Widget#Class.run#Method",
                     "start_line": 2, "end_line": 3, "children": []}]}]}],
    "edges": []})")));
}

// A node id is the file's path, "::" and the qualified name.
constexpr const char* kRun = "src/w.py::Widget#Class.run#Method";

}  // namespace

TEST(ColloquyMentions, CopiesAndMovesKeepTheirLookups) {
  auto original = std::make_unique<ix::MentionIndex>(*shop().mention_index());
  ix::MentionIndex copy = *original;
  ix::MentionIndex assigned;
  assigned = *original;
  ix::MentionIndex moved = std::move(*original);
  // With the source destroyed before the lookups, a copy that still pointed into its storage would
  // fail here.
  original.reset();
  for (const ix::MentionIndex* m : {&copy, &assigned, &moved}) {
    ASSERT_NE(m->sole_id("Widget.run"), nullptr);
    EXPECT_EQ(*m->sole_id("Widget.run"), kRun);
    // A directory is found by its name and answers with an id that starts with "dir::".
    EXPECT_EQ(*m->sole_id("src"), "dir::src");
    EXPECT_EQ(m->sole_id("nosuch"), nullptr);
    EXPECT_EQ(m->size(), copy.size());
  }
}

TEST(ColloquyMentions, KeysInInsertionOrderWithTheirIds) {
  const ix::MentionIndex m = *shop().mention_index();
  ASSERT_GE(m.size(), 3u);
  // The file's name is the first key in and the directory's the last, so a change in the build's
  // order shows at one of the two ends.
  EXPECT_EQ(m.entry(0).key, "w.py");
  EXPECT_EQ(m.entry(m.size() - 1).key, "src");
  EXPECT_EQ(m.id(m.id_count() - 1), "dir::src");
}

TEST(ColloquyMentions, LinkifyReadsTheCoreTable) {
  const ix::CodeIndex index = shop();
  // The call's parentheses are dropped for the lookup but kept in the text shown. The bare "run"
  // links too, since one node alone has that name.
  EXPECT_EQ(ix::linkify(*index.mention_index(), "<p><code>Widget.run()</code> <code>run</code></p>"),
            std::string("<p><code class=\"nav-ref\" data-nav-id=\"") + kRun +
                "\">Widget.run()</code> <code class=\"nav-ref\" data-nav-id=\"" + kRun + "\">run</code></p>");
}

TEST(ColloquyMentions, LetGoTableLivesWhileHeldAndIsMadeAgainOnUse) {
  const ix::CodeIndex index = shop();
  EXPECT_EQ(index.let_go_mention_index(), nullptr);  // none made yet
  const std::shared_ptr<const ix::MentionIndex> first = index.mention_index();
  EXPECT_EQ(index.mention_index(), first);  // made once
  const std::size_t keys = first->size();
  // Letting go hands the table to the caller and leaves the index with none, so a second call
  // returns null.
  EXPECT_EQ(index.let_go_mention_index(), first);
  EXPECT_EQ(index.let_go_mention_index(), nullptr);
  ASSERT_NE(first->sole_id("Widget.run"), nullptr);  // a holder still reads it
  EXPECT_EQ(*first->sole_id("Widget.run"), kRun);
  const std::shared_ptr<const ix::MentionIndex> again = index.mention_index();
  ASSERT_NE(again, nullptr);
  // Since first still keeps the old table alive, its address cannot be reused, and unequal
  // pointers do mean a newly built table.
  EXPECT_NE(again, first);
  EXPECT_EQ(again->size(), keys);
  for (std::size_t i = 0; i < keys; ++i) EXPECT_EQ(again->entry(i).key, first->entry(i).key);
}

TEST(ColloquyMentions, GrowingTableKeepsKeysOrderAndLists) {
  // Past the first table's room, held and copied keys alike: each key once,
  // in insertion order, its ids each once in order of first addition.
  ix::MentionIndex m;
  const std::string held_id = "held::id";
  // A held text stays the caller's and must outlive the table; one given to new_id or add is
  // copied, so a temporary will do.
  const std::uint32_t a = m.held_id(held_id), b = m.new_id("copied::id");
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back("k" + std::to_string(i));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    m.add_held(texts[i], a);
    if (i % 3 == 0) m.add(std::string(texts[i]), b);  // a second id, given as a copy
    m.add(texts[i], a);                                // already there: nothing changes
  }
  // An empty key is not entered, so the size stays at 3000.
  m.add("", a);
  ASSERT_EQ(m.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const ix::MentionIndex::Entry e = m.entry(i);
    EXPECT_EQ(e.key, texts[i]);
    const std::vector<std::uint32_t> want = i % 3 == 0 ? std::vector<std::uint32_t>{a, b} : std::vector<std::uint32_t>{a};
    EXPECT_EQ(std::vector<std::uint32_t>(e.ids.begin(), e.ids.end()), want) << texts[i];
    const std::string* sole = m.sole_id(texts[i]);
    // A key with two ids has no sole id: k0 and k3 give null, k1 gives "held::id".
    EXPECT_EQ(sole == nullptr ? "" : *sole, i % 3 == 0 ? "" : "held::id") << texts[i];
  }
  EXPECT_EQ(m.sole_id("k3000"), nullptr);
  EXPECT_EQ(m.id(b), "copied::id");
  // A copy owns every text: it outlives the texts given as held.
  auto held = std::make_unique<std::vector<std::string>>(texts);
  ix::MentionIndex source;
  // The id's text is itself the first held string, "k0", which is what the lookup at the end must
  // return.
  const std::uint32_t only = source.held_id((*held)[0]);
  for (const std::string& t : *held) source.add_held(t, only);
  const ix::MentionIndex copy = source;
  // This frees the texts that source refers to, so from here on the copy alone may be read.
  held.reset();
  ASSERT_EQ(copy.size(), texts.size());
  EXPECT_EQ(copy.entry(texts.size() - 1).key, texts.back());
  ASSERT_NE(copy.sole_id("k1234"), nullptr);
  EXPECT_EQ(*copy.sole_id("k1234"), "k0");
}
