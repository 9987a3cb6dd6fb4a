// Name resolution and binding rows over records the host front end cannot
// reach (entries and nodes the refiner or the skims would refuse first).
#include <gtest/gtest.h>

#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/search.h"
#include "core/errors.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

const char* kMap = R"({
  "files": [
    {"path": "a.py", "line_count": 40,
     "structure": [{"type": "Function", "name": "f", "qualified_name": "f#Function", "start_line": 3,
                    "end_line": 9, "children": []},
                   {"type": "Function", "name": "g", "qualified_name": "g#Function", "start_line": 5,
                    "end_line": 6, "children": []}]}
  ],
  "edges": [],
  "defs": {"a.py::f#Function": {"v": [{"line": 4, "rhs": "1"}], "w": [{"line": 5, "rhs": "2"}]}}
})";

ix::CodeIndex index_with(void (*patch)(Json&)) {
  Json enriched = refiner::parse(Json::parse(kMap));
  patch(enriched);
  return ix::build(std::move(enriched));
}

}  // namespace

TEST(ColloquyResolve, BindingRowOfAnEntryWithoutLineOrRhs) {
  const ix::CodeIndex index = index_with([](Json& m) {
    m["defs"]["a.py::f#Function"]["v"][0].erase("line");
    m["defs"]["a.py::f#Function"]["w"][0].erase("rhs");
  });
  EXPECT_EQ(ix::binding_brief(index, "a.py::f#Function::v").dump(),
            R"({"id":"a.py::f#Function::v","label":"v","symbolKind":"Binding","scope":"a.py::f#Function",)"
            R"("line":null,"value":"1"})");
  const Json w = ix::binding_brief(index, "a.py::f#Function::w");
  EXPECT_EQ(w.at("line"), 5);
  EXPECT_EQ(w.at("value"), "");
  EXPECT_THROW(ix::binding_brief(index, "a.py::f#Function"), core::KeyError);
}

TEST(ColloquyResolve, LocatorSkipsNodesWithoutALine) {
  // g (5-6) has no start line and f (3-9) no end line: f holds line 3
  // only, and g is never a candidate
  const ix::CodeIndex index = index_with([](Json& m) {
    m["symbols"]["a.py::g#Function"]["start_line"] = nullptr;
    m["symbols"]["a.py::f#Function"].erase("end_line");
  });
  EXPECT_EQ(ix::resolve_line_locator(index, "a.py:3"), "a.py::f#Function");
  EXPECT_EQ(ix::resolve_line_locator(index, "a.py:5"), "a.py::<module>");
}

TEST(ColloquyResolve, LabelsThatAreNoTextNeverMatch) {
  const ix::CodeIndex index = index_with([](Json& m) { m["symbols"]["a.py::g#Function"]["label"] = nullptr; });
  EXPECT_EQ(ix::resolve(index, "").size(), 2u);  // the module and f
  EXPECT_EQ(ix::search_one(index, "g").size(), 0u);
}

TEST(ColloquyResolve, LowerText) {
  EXPECT_EQ(ix::lower_text("AbC::X\\Y"), "abc::x\\y");
  EXPECT_EQ(ix::lower_text("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(ix::lower_text("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x82");    // ΣΣ -> σς
}
