// The structure tree's walks and span lookups over a tree view: the flat
// view, the innermost holding item and the innermost enclosing item, with
// the errors a malformed tree raises.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/settings/json_tree.h"
#include "core/errors.h"
#include "terrain2/structure/builder.h"
#include "terrain2/structure/tree_items.h"

namespace st = terrain2::structure;
using core::Json;
using Tree = colloquy::settings::JsonTree;

namespace {

// The spans touch on purpose: M.f ends at 40 where M.h begins, and M ends at 100 where k begins.
// An offset on such a border tells an exclusive end from an inclusive one.
Json tree() {
  return Json::parse(R"([
    {"qualified_name": "M", "type": "Class", "start_byte": 0, "end_byte": 100, "children": [
      {"qualified_name": "M.f", "type": "Method", "start_byte": 10, "end_byte": 40, "children": [
        {"qualified_name": "M.f.g", "type": "Function", "start_byte": 20, "end_byte": 30, "children": []}]},
      {"qualified_name": "M.h", "type": "Method", "start_byte": 40, "end_byte": 90, "children": []}]},
    {"qualified_name": "k", "type": "Function", "start_byte": 100, "end_byte": 120, "children": []}])");
}

std::vector<std::string> flat_names(const Json& t) {
  std::vector<std::string> out;
  st::visit_preorder(st::TreeFlatOps<Tree>{}, t, [&](const Json& item) { out.push_back(item["qualified_name"]); });
  return out;
}

// The items are copied in preorder with their children still attached. The index that innermost_in
// returns is a position in this list.
Json flat(const Json& t) {
  Json out = Json::array();
  st::visit_preorder(st::TreeFlatOps<Tree>{}, t, [&](const Json& item) { out.push_back(item); });
  return out;
}

}  // namespace

TEST(StructureViews, FlatViewIsPreorderAndRefusesMalformedLists) {
  EXPECT_EQ(flat_names(tree()), (std::vector<std::string>{"M", "M.f", "M.f.g", "M.h", "k"}));
  Json bad = tree();
  // A children value that is no list raises TypeError and an absent one KeyError, so even a leaf
  // has to carry an empty list.
  bad[0]["children"][1]["children"] = "none";
  EXPECT_THROW(flat_names(bad), core::TypeError);
  bad = tree();
  bad[1].erase("children");
  EXPECT_THROW(flat_names(bad), core::KeyError);
}

TEST(StructureViews, SpanLookupsTakeTheSmallestHoldingSpan) {
  const Json f = flat(tree());
  const auto name_at = [&](std::int64_t offset, st::ScopeFilter filter) -> std::string {
    const auto i = st::innermost_in<Tree>(f, offset, filter);
    // A negative index means that no item holds the offset; it must be tested before the cast,
    // which would turn it into a huge position.
    return i < 0 ? "" : f[static_cast<std::size_t>(i)]["qualified_name"].get<std::string>();
  };
  // Offset 25 lies in M (0 to 100), M.f (10 to 40) and M.f.g (20 to 30). The Function filter takes
  // the smallest of them, M.f.g, while the Type filter leaves M alone.
  EXPECT_EQ(name_at(25, st::ScopeFilter::Function), "M.f.g");
  EXPECT_EQ(name_at(25, st::ScopeFilter::Type), "M");
  EXPECT_EQ(name_at(40, st::ScopeFilter::Any), "M.h");  // end bytes are outside
  EXPECT_EQ(name_at(120, st::ScopeFilter::Any), "");
  Json bad = f;
  // Position 2 in the flat list is M.f.g. Here a missing bound raises, whereas innermost_item
  // passes over an item whose bound is not an integer.
  bad[2].erase("start_byte");
  EXPECT_THROW(st::innermost_in<Tree>(bad, 25, st::ScopeFilter::Any), core::KeyError);
}

TEST(StructureViews, InnermostItemHoldsBothBoundsAndSkipsItemsWithoutIntBounds) {
  const auto found = [](const Json& t, std::int64_t s, std::int64_t e) -> std::string {
    const std::optional<Json> hit = st::innermost_item<Tree>(t, s, e);
    return hit ? (*hit)["qualified_name"].get<std::string>() : "";
  };
  EXPECT_EQ(found(tree(), 20, 30), "M.f.g");  // both bounds inclusive
  // M.f stops at 40 and M.h starts there, so neither covers 30 to 50 and their parent M is the
  // smallest item that does.
  EXPECT_EQ(found(tree(), 30, 50), "M");
  EXPECT_EQ(found(tree(), 130, 140), "");
  Json t = tree();
  t[0]["children"][0]["start_byte"] = "10";  // passed over with its subtree
  EXPECT_EQ(found(t, 20, 30), "M");
  // Null children are no error in this lookup; M is left as the innermost match.
  t[0]["children"] = nullptr;
  EXPECT_EQ(found(t, 20, 30), "M");
  // An entry that is no map raises even though M, which stands before it in the list, already
  // covers the range.
  t[1] = 5;
  EXPECT_THROW(found(t, 20, 30), core::TypeError);
}

TEST(StructureViews, PackItemsReadWithTheirSubtrees) {
  const Json item = Json::parse(R"({"kind": "Class", "name": "C",
    "span": {"start_byte": 0, "end_byte": 50, "start_line": 0, "end_line": 4},
    "children": [{"kind": "Method", "name": null,
                  "span": {"start_byte": 10, "end_byte": 20, "start_line": 1, "end_line": 2}, "children": []}]})");
  st::PackItems pack;
  // The item and its subtree go into one flat vector, the class at 0 and its method at 1. Parents
  // refer to children by index, so these links stay good when the vector grows and moves its
  // items.
  pack.top.push_back(st::add_pack_item<Tree>(pack, item));
  ASSERT_EQ(pack.items.size(), 2u);
  EXPECT_EQ(pack.items[0].kind, "Class");
  EXPECT_EQ(pack.items[0].children, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(pack.items[1].name, "");  // none
  EXPECT_EQ(pack.items[1].span.end_byte, 20u);
  Json bad = item;
  // A negative line number has to raise OverflowError instead of wrapping round to a large
  // position.
  bad["span"]["end_line"] = -1;
  EXPECT_THROW(st::add_pack_item<Tree>(pack, bad), core::OverflowError);
}
