// The tracer's key forms, the limit, the stream tails and the sorting rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "platform/tracer/keys.h"
#include "platform/tracer/observe.h"
#include "platform/tracer/run.h"

namespace {

struct QualCase {
  const char* qualname;
  const char* form;
};

class QualForm : public testing::TestWithParam<QualCase> {};

// A part joined to the next by a plain dot is a Class. Other parts are a Method right after a
// class and a Function at the start or after <locals>. So in A.m.<locals>.inner, A is a Class, m a
// Method and inner a Function, while <module> stays as it is.
TEST_P(QualForm, WritesMapTags) { EXPECT_EQ(tracer::qual_form(GetParam().qualname), GetParam().form); }

INSTANTIATE_TEST_SUITE_P(
    Tracer, QualForm,
    testing::Values(QualCase{"<module>", "<module>"}, QualCase{"f", "f#Function"}, QualCase{"A.m", "A#Class.m#Method"},
                    QualCase{"A.B.m", "A#Class.B#Class.m#Method"},
                    QualCase{"f.<locals>.g", "f#Function.g#Function"},
                    QualCase{"A.m.<locals>.inner", "A#Class.m#Method.inner#Function"},
                    QualCase{"f.<locals>.C.m", "f#Function.C#Class.m#Method"},
                    QualCase{"f.<locals>.g.<locals>.h", "f#Function.g#Function.h#Function"}));

TEST(TracerKeys, NodeIdsAreBelowTheRootOnly) {
  // An id is the path relative to the root, two colons, and the tagged form of the name.
  EXPECT_EQ(tracer::node_id("/p", "/p/a/b.py", "A.m"), "a/b.py::A#Class.m#Method");
  EXPECT_EQ(tracer::node_id("/p", "/q/b.py", "f"), std::nullopt);
  // /pp begins with the text /p but is not below it, so the match has to end at a path separator.
  EXPECT_EQ(tracer::node_id("/p", "/pp/b.py", "f"), std::nullopt);
  EXPECT_EQ(tracer::node_id("/p", "/p", "f"), std::nullopt);
}

TEST(TracerLimit, OnlyAPositiveFiniteNumberIsALimit) {
  EXPECT_EQ(tracer::limit_or_default(2.5), 2.5);
  // Infinity is greater than zero, so a test for a positive number would let it through; it has to
  // be ruled out separately to fall back to 60.
  for (std::optional<double> s : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-1.0},
                                  std::optional<double>{std::nan("")},
                                  std::optional<double>{std::numeric_limits<double>::infinity()}})
    EXPECT_EQ(tracer::limit_or_default(s), 60.0);
  EXPECT_EQ(tracer::limit_text(2), "2");
  EXPECT_EQ(tracer::limit_text(2.5), "2.5");
}

TEST(TracerTail, KeepsTheLastCharactersAndDropsASplitOne) {
  EXPECT_EQ(tracer::tail_text("abc", false, 5), "abc");
  EXPECT_EQ(tracer::tail_text("abcdef", true, 3), "def");
  // "é" is C3 A9: a cut that kept only A9 drops it instead of showing U+FFFD.
  EXPECT_EQ(tracer::tail_text("\xA9xy", true, 5), "xy");
  // The limit counts characters, not bytes: the last two are é and z, which take three bytes.
  EXPECT_EQ(tracer::tail_text("\xC3\xA9\xC3\xA9z", false, 2), "\xC3\xA9z");
  // A bad byte in the middle is no split character, so it is shown as U+FFFD instead of being
  // dropped.
  EXPECT_EQ(tracer::tail_text("a\xFFz", false, 5), "a\xEF\xBF\xBDz");
}

TEST(TracerRun, AMissingInterpreterRaisesRuntimeError) {
  tracer::RunRequest request;
  // The interpreter alone is missing here; the root and the entry file exist, so the error cannot
  // come from them.
  request.interpreter = "/nonexistent/python3";
  request.root = "/";
  request.entry = "/proc/self/status";  // a file that exists everywhere
  try {
    // The call stands in a try block, not in EXPECT_THROW, because the message is checked too.
    // FAIL catches the case where nothing is thrown.
    tracer::run_traced(request);
    FAIL() << "no error";
  } catch (const core::RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot start the interpreter '/nonexistent/python3'"), std::string::npos);
  }
}

// A small map shared by the sorting and change tests: main has edges to pay and to the class Cart,
// and Base.run has one candidate site.
tracer::MapView shop() {
  tracer::MapView map;
  map.edges.insert(tracer::MapView::pair_key("m.py::main#Function", "m.py::pay#Function"));
  map.edges.insert(tracer::MapView::pair_key("m.py::main#Function", "m.py::Cart#Class"));
  // An edge joins two ids, but a candidate site joins the caller's id to a bare called name. The
  // label of a callee is what matches it to such a site.
  map.candidate_sites.insert(tracer::MapView::pair_key("m.py::Base#Class.run#Method", "step"));
  const std::pair<const char*, const char*> symbols[] = {{"m.py::pay#Function", "pay"},
                                                        {"m.py::Cart#Class", "Cart"},
                                                        {"m.py::Cart#Class.__init__#Method", "__init__"},
                                                        {"m.py::A#Class.step#Method", "step"},
                                                        {"m.py::cb#Function", "cb"}};
  for (const auto& [id, label] : symbols) map.add_symbol(id, std::string(label));
  return map;
}

TEST(TracerSort, EachRuleInOrder) {
  const tracer::MapView map = shop();
  using tracer::Bucket;
  EXPECT_EQ(tracer::sort_call(map, "m.py::main#Function", "m.py::pay#Function", false), Bucket::Confirmed);
  // The map's edge leads to Cart itself, and a call that arrives in Cart's __init__ is counted as
  // that edge.
  EXPECT_EQ(tracer::sort_call(map, "m.py::main#Function", "m.py::Cart#Class.__init__#Method", false),
            Bucket::Confirmed);
  // No edge joins these two, but the callee's label is step and the caller has a candidate site of
  // that name.
  EXPECT_EQ(tracer::sort_call(map, "m.py::Base#Class.run#Method", "m.py::A#Class.step#Method", false),
            Bucket::Collapsed);
  // The same callee reached from a caller without such a site is Dynamic, so the site belongs to
  // the caller and not to the name alone.
  EXPECT_EQ(tracer::sort_call(map, "m.py::other#Function", "m.py::A#Class.step#Method", false), Bucket::Dynamic);
  EXPECT_EQ(tracer::sort_call(map, "m.py::main#Function", "m.py::cb#Function", false), Bucket::Dynamic);
  // This callee is not among the map's symbols, so it falls in no bucket, whereas cb, which is a
  // known symbol without an edge, is Dynamic.
  EXPECT_EQ(tracer::sort_call(map, "m.py::main#Function", "m.py::unknown#Function", false), Bucket::None);
  EXPECT_EQ(tracer::sort_call(map, "m.py::main#Function", "/usr/lib/x.py::f", true), Bucket::External);
}

// Builds the record of a run in which each call comes from Base.run once, so two such records can
// differ only in their callees.
core::Json collapsed_run(std::initializer_list<const char*> callees) {
  core::Json list = core::Json::array();
  for (const char* c : callees)
    list.push_back({{"caller", "m.py::Base#Class.run#Method"}, {"callee", c}, {"count", 1}});
  return {{"collapsed", list}, {"dynamic", core::Json::array()}};
}

TEST(TracerChanges, ALinePerCollapsedSiteWhoseTargetsMoved) {
  tracer::MapView map = shop();
  map.add_symbol("m.py::B#Class.step#Method", std::string("step"));
  const core::Json now = collapsed_run({"m.py::B#Class.step#Method"});
  // Without an earlier run there is nothing to compare with, and the text is empty.
  EXPECT_EQ(tracer::changes(std::nullopt, now, map), "");
  // A stored record keeps the calls under execution and the labels of that time under enriched.
  // The site's target moves from A.step to B.step, which gives one line naming both.
  core::Json before = {{"execution", collapsed_run({"m.py::A#Class.step#Method"})},
                       {"enriched", {{"symbols", {{"m.py::A#Class.step#Method", {{"label", "step"}}}}}}}};
  EXPECT_EQ(tracer::changes(before, now, map),
            "in m.py::Base#Class.run#Method, step() now reached m.py::B#Class.step#Method (last run: "
            "m.py::A#Class.step#Method)");
  // The same target in both runs gives no line.
  EXPECT_EQ(tracer::changes(before, collapsed_run({"m.py::A#Class.step#Method"}), map), "");
  // Without labels in the old record the name comes from the id.
  before["enriched"] = core::Json::object();
  EXPECT_NE(tracer::changes(before, now, map), "");
  // A site the previous run never reached is not a change.
  EXPECT_EQ(tracer::changes(core::Json{{"execution", collapsed_run({})}}, now, map), "");
}

}  // namespace
