// The cards over the core alone: what the host holds (definition entries,
// imports, candidate records) comes from a CardSources over JSON tables.
#include <gtest/gtest.h>

#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/cards.h"
#include "colloquy/index/code_index.h"
#include "core/errors.h"
#include "refiner/enriched.h"

using core::Json;
namespace ix = colloquy::index;

namespace {

// K is bound twice, once in the module scope and once inside f, so a bare name is ambiguous while
// a full id is not. Both the index and the card sources read this one text, which keeps their
// scope keys in step.
const char* kMap = R"({
  "files": [{"path": "m.py", "imports": [{"source": "import os"}], "structure": [
    {"type": "Function", "name": "f", "qualified_name": "f#Function", "start_line": 3, "end_line": 9,
     "children": []}]}],
  "edges": [],
  "references": [{"scope": "m.py::f#Function", "symbol": "m.py::K", "kind": "name", "sites": [4, 5]}],
  "defs": {"m.py::<module>": {"K": [{"line": 1, "rhs": "1", "kind": "literal"}]},
           "m.py::f#Function": {"K": [{"line": 4, "rhs": "2", "kind": "literal", "aug": true}]}}
})";

class JsonSources final : public ix::CardSources {
 public:
  explicit JsonSources(Json data) : data_(std::move(data)) {}
  // Looks up scope and name without a presence check, so the binding must come from an index built
  // over the same data. scope_defs does check, and answers an unknown scope with an empty object.
  Json binding_seq(const ix::Binding& b) const override { return data_["defs"][b.scope.str()][b.name.str()]; }
  Json scope_defs(const std::string& scope) const override {
    return data_["defs"].contains(scope) ? data_["defs"][scope] : Json::object();
  }
  // The path is ignored, which is enough while kMap holds a single file.
  Json file_imports(const std::string&) const override { return data_["files"][0]["imports"]; }
  Json candidate_entries(const std::string&) const override { return Json::array(); }
  std::vector<std::string> candidate_callers(const std::string&) const override { return {}; }

 private:
  Json data_;
};

}  // namespace

TEST(ColloquyCards, BindingCardAndRows) {
  const Json data = Json::parse(kMap);
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  const JsonSources sources(data);
  // Comparing the dumped text pins the key order as well as the values. The reference's sites [4,
  // 5] come back as lines, and the module's K has the id m.py::K, without the <module> part.
  EXPECT_EQ(ix::binding_card(index, sources, "m.py::K", "n").dump(),
            R"({"id":"m.py::K","label":"K","symbolKind":"Binding","scope":"m.py::<module>","path":"m.py",)"
            R"("assignments":[{"line":1,"rhs":"1","kind":"literal"}],"note":"n",)"
            R"("referenced_by":[{"scope":"m.py::f#Function","kind":"name","lines":[4,5]}]})");
  // An id must match in case, so m.py::k throws, whereas definition below takes a bare k and lists
  // both K bindings.
  EXPECT_THROW(ix::binding_card(index, sources, "m.py::k", "n"), core::KeyError);
  const Json rows = ix::definition(index, sources, "k", "n");
  ASSERT_EQ(rows["ambiguous"].size(), 2u);
  EXPECT_EQ(rows["ambiguous"][1].dump(),
            R"({"id":"m.py::f#Function::K","label":"K","symbolKind":"Binding","scope":"m.py::f#Function",)"
            R"("line":4,"value":"2"})");
}

TEST(ColloquyCards, ModuleCardReadsImportsFromTheSources) {
  const Json data = Json::parse(kMap);
  const ix::CodeIndex index = ix::build(refiner::parse(data));
  const Json card = ix::definition(index, JsonSources(data), "m.py::<module>", "n");
  // The map gives only the source text of the import; is_wildcard and resolved are filled in as
  // false and an empty list.
  EXPECT_EQ(card["imports"].dump(), R"([{"source":"import os","is_wildcard":false,"resolved":[]}])");
  EXPECT_TRUE(card["parent"].is_null());
  EXPECT_EQ(card["children"][0]["id"], "m.py::f#Function");
  // With its scope in front the name resolves, again ignoring case. A bare k gives an empty list
  // here, although definition offers two rows for it.
  EXPECT_EQ(ix::resolve_binding(index, "f.k"), std::vector<std::string>{"m.py::f#Function::K"});
  EXPECT_TRUE(ix::resolve_binding(index, "k").empty());
}
