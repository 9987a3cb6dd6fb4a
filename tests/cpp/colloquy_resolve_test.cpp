// Name resolution and binding rows over records the host front end cannot
// reach (entries and nodes the refiner or the skims would refuse first).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/checks.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/directory.h"
#include "colloquy/index/grep.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/search.h"
#include "core/errors.h"
#include "core/tempdir.h"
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

// The patch runs after the refiner has parsed the map and before the index is built, which is how
// entries that parsing would refuse still get in. It is a plain function pointer, so the lambdas
// passed in cannot capture.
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
  // A missing line is kept in the row as null, so the row has the same keys as a complete one.
  EXPECT_EQ(ix::binding_brief(index, "a.py::f#Function::v").dump(),
            R"({"id":"a.py::f#Function::v","label":"v","symbolKind":"Binding","scope":"a.py::f#Function",)"
            R"("line":null,"value":"1"})");
  const Json w = ix::binding_brief(index, "a.py::f#Function::w");
  EXPECT_EQ(w.at("line"), 5);
  // A missing rhs reads as empty text, unlike the line, which becomes null.
  EXPECT_EQ(w.at("value"), "");
  // The id of the scope alone names no binding, and that is an error and not an empty row.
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
  // The empty query is part of every label that is text, so the count shows which symbols have
  // one.
  EXPECT_EQ(ix::resolve(index, "").size(), 2u);  // the module and f
  // The id still contains "g", but a null label gives the search nothing to match.
  EXPECT_EQ(ix::search_one(index, "g").size(), 0u);
}

TEST(ColloquyResolve, LowerText) {
  // Separators and backslashes pass through unchanged.
  EXPECT_EQ(ix::lower_text("AbC::X\\Y"), "abc::x\\y");
  EXPECT_EQ(ix::lower_text("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  // The last sigma of a word has a lower-case form of its own, so lowering one character at a time
  // without looking at its neighbours would give the wrong second letter.
  EXPECT_EQ(ix::lower_text("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x82");    // ΣΣ -> σς
}

namespace {

// The line locator as it was before the per-file span table: every symbol
// of the table looked at, in table order, for each locator.
std::optional<std::int64_t> reference_line(const Json* v) {
  // A missing value, null, text or a fraction all count as no line.
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // Values above the signed range are held at its maximum. A plain conversion would turn the
  // largest unsigned value into -1, and a span meant to reach the end would hold nothing.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return v->get<std::int64_t>();
}

std::optional<std::string> reference_locator(const ix::CodeIndex& index, const std::string& text) {
  // The last colon splits path from line, so a path may contain colons itself.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string digits = text.substr(colon + 1);
  // Digits alone are accepted, so a sign or a space makes the text no locator at all.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const ix::HeldText* held_id = index.module_id_by_path.find(text.substr(0, colon));
  const std::string* module_id = held_id == nullptr ? nullptr : &held_id->str();
  if (module_id == nullptr) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t line = 0;
  // Stops at the maximum instead of overflowing. With 922337203685477580 read so far, a 7 is taken
  // and gives exactly the maximum, while for an 8 the limit drops to 922337203685477579 and the
  // line is set to the maximum; further digits keep it there.
  for (char c : digits) line = line > (kMax - (c - '0')) / 10 ? kMax : line * 10 + (c - '0');
  const std::optional<Json> module_value = index.node_value(*module_id);
  const Json* module = module_value ? &*module_value : nullptr;
  const Json* path = module == nullptr ? nullptr : ix::optional(*module, "path");
  if (path == nullptr || !path->is_string()) return *module_id;
  const std::string& file = path->get_ref<const std::string&>();
  // The module is the answer until a symbol's span holds the line.
  const std::string* best = module_id;
  std::optional<std::int64_t> best_span;
  const ix::PackedRows& symbols = index.map.symbols;
  for (auto it = symbols.begin(); it != symbols.end(); ++it) {
    const Json node = (*it).json();
    // Modules are passed over as candidates because the module is already the fallback.
    if (!ix::is_text(ix::optional(node, "path"), file) || ix::is_text(ix::optional(node, "UI_category"), "module"))
      continue;
    const std::optional<std::int64_t> start = reference_line(ix::optional(node, "start_line"));
    if (!start) continue;
    // A symbol without an end covers its start line alone.
    const std::int64_t end = reference_line(ix::optional(node, "end_line")).value_or(*start);
    // Both ends belong to the span. A reversed one, such as 10 to 8, fails one of the two tests
    // for every line.
    if (*start > line || line > end) continue;
    // The subtraction stays in range because the index built below does not give a negative start
    // and the largest end to the same symbol; new cases there should keep to that.
    const std::int64_t width = end - *start;
    // The narrowest span wins, and the strict comparison leaves a tie with the symbol met first.
    if (!best_span || width < *best_span) {
      best = &it.key();
      best_span = width;
    }
  }
  return *best;
}

// a.py with 60 symbols of every shape of span: nested, overlapping, equal
// (ties go to the first in table order), one line, reversed, without an end,
// without a start, beyond the 64-bit range, negative; and nodes the locator
// must pass over (another file's, a module's, one whose path is no text).
ix::CodeIndex crowded_index() {
  return index_with([](Json& m) {
    // The seed is fixed and the generator's sequence is set by the standard, so each run tests the
    // same spans.
    std::mt19937 rng(71);
    Json& symbols = m["symbols"];
    for (int i = 0; i < 60; ++i) {
      Json node = {{"label", "s" + std::to_string(i)}, {"UI_category", i % 7 == 0 ? "class" : "function"},
                   {"group", nullptr}, {"path", "a.py"}};
      const int start = static_cast<int>(rng() % 45);
      const int width = static_cast<int>(rng() % 5 == 0 ? rng() % 3 : rng() % 20);
      node["start_line"] = start;
      node["end_line"] = start + width;
      // Since 60 is four times 13 plus 8, each shape comes up four or five times; the numbers
      // without a case stay ordinary spans.
      switch (i % 13) {
        case 3: node["end_line"] = start - 2; break;
        case 5: node.erase("end_line"); break;
        case 6: node["start_line"] = nullptr; break;
        case 8: node["end_line"] = std::numeric_limits<std::uint64_t>::max(); break;
        case 9: node["start_line"] = -5; break;
        case 10: node["path"] = "b.py"; break;
        case 11: node["UI_category"] = "module"; break;
        case 12: node["path"] = 7; break;
        default: break;
      }
      symbols["a.py::s" + std::to_string(i) + "#Function"] = node;
    }
    symbols["a.py::twin#Function"] = symbols["a.py::s1#Function"];  // the same span again, later
    symbols["a.py::twin#Function"]["label"] = "twin";
  });
}

}  // namespace

TEST(ColloquyResolve, LocatorGivesTheOldLocatorsSymbolAtEveryLine) {
  const ix::CodeIndex index = crowded_index();
  for (const std::string& file : {std::string("a.py"), std::string("b.py")}) {
    // Begins before the first real line and goes past 63, so lines held by nothing but the
    // open-ended spans are asked for too.
    for (int line = 0; line <= 70; ++line) {
      const std::string text = file + ":" + std::to_string(line);
      EXPECT_EQ(ix::resolve_line_locator(index, text), reference_locator(index, text)) << text;
    }
    // One below the maximum, the maximum, and a number too large for 64 bits, which has to be read
    // as the maximum.
    for (const char* far : {"9223372036854775806", "9223372036854775807", "99999999999999999999999"}) {
      const std::string text = file + ":" + far;
      EXPECT_EQ(ix::resolve_line_locator(index, text), reference_locator(index, text)) << text;
    }
  }
  // No colon, no digits, a letter among the digits, an unknown path and an empty path.
  for (const char* text : {"a.py", "a.py:", "a.py:x1", "nope.py:3", ":3"})
    EXPECT_EQ(ix::resolve_line_locator(index, text), reference_locator(index, text)) << text;
}

TEST(ColloquyResolve, GrepHitsNameTheOldLocatorsSymbols) {
  const ix::CodeIndex index = crowded_index();
  core::TempDir root("grep-locator");
  {
    // The inner block closes the stream, so all 50 lines are written before grep opens the file.
    std::ofstream a(root.path() + "/a.py");
    for (int line = 1; line <= 50; ++line) a << "x" << line << " = " << line << "\n";
  }
  ix::GrepRequest request;
  request.root = root.path();
  request.search_paths = {"a.py"};
  // Each line of the file begins with x, so each gives one hit and the count is 50.
  request.pattern = "^x";
  const Json out = ix::grep(index, request);
  ASSERT_EQ(out.at("count"), 50);
  for (const Json& hit : out.at("matches")) {
    // The symbol named by a hit must be the one the line locator would give for the hit's line.
    const std::optional<std::string> in = reference_locator(index, "a.py:" + std::to_string(hit.at("line").get<int>()));
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(hit.at("in"), *in) << hit.dump();
  }
}

TEST(ColloquyResolve, SearchPathsEachOnceSkippedNamesOutsideTheMap) {
  // the analyzed files are all taken; a skipped name (any case) drops a
  // markup or project file under it; a path comes once, first place kept
  const std::vector<std::string> got =
      ix::search_paths({"node_modules/a.py", "b.py"}, {"docs/x.md", "b.py", "Node_Modules/y.md", "lib/VENV/z.md"},
                       {"c.txt", "docs/x.md"}, {"node_modules", "venv"});
  // The first path stays although it lies under node_modules, because it is an analyzed one. The
  // files under Node_Modules and lib/VENV go, and the second b.py and docs/x.md add nothing.
  EXPECT_EQ((std::vector<std::string>{"node_modules/a.py", "b.py", "docs/x.md", "c.txt"}), got);
  EXPECT_TRUE(ix::search_paths({}, {}, {}, {}).empty());
}

TEST(ColloquyResolve, DirectoryAnswerKeysInOrder) {
  ix::DirectoryLevel level = ix::directory_level("src/", {"src/a.py", "src/pkg/b.py", "src/pkg/c.py", "top.py"});
  // Both files under src/pkg are counted for pkg, top.py lies outside the directory, and the
  // closing slash is gone from the name in the answer.
  EXPECT_EQ(ix::directory_answer(level, false).dump(),
            R"({"dir":"src","subdirs":[{"name":"pkg","files":2}],"files":null})");
  // One entry past the limit is enough to bring the total and the note into the answer; the
  // entries may repeat since the test does not look at the listed files.
  level.files.assign(ix::LIST_FILES_MAX + 1, 0);
  const core::Json many = ix::directory_answer(level, true);
  EXPECT_TRUE(many.contains("unindexed_repo"));
  EXPECT_EQ(many.at("files_here_total"), ix::LIST_FILES_MAX + 1);
  EXPECT_EQ(many.at("note"), ix::directory_note(level));
  EXPECT_EQ(ix::directory_answer(ix::directory_level("nope", {"a.py"}), false).at("note"),
            "nothing under \"nope\" -- check the path (root is \"\").");
}
