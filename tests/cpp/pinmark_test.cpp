// The JSON front ends of the cascade and the anchor join, which the command
// line and C++ callers use and Python cannot reach.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "pinmark/anchors.h"
#include "pinmark/cascade.h"
#include "pinmark/driver.h"
#include "pinmark/emit.h"
#include "pinmark/packed.h"

using core::Json;

namespace {

// Each record is keyed by its path in the order given. A source that analyzes to null gets no
// entry, so the result can hold fewer files than were passed in.
Json files_of(std::initializer_list<std::pair<std::string, std::string>> sources) {
  Json files = Json::object();
  for (const auto& [name, text] : sources) {
    Json rec = pinmark::analyze_file(name, text);
    if (!rec.is_null()) files[name] = std::move(rec);
  }
  return files;
}

}  // namespace

// The id rule beats the later class rule for color, while margin comes from the class rule alone.
// The print rule adds no top.
TEST(PinmarkCascade, WinnersAreWrittenLastAndStaleOnesRemoved) {
  Json files = files_of({{"p.html", "<p class=\"a\" id=\"x\">t</p><p>u</p>"},
                         {"s.css", "#x { color: red }\n.a { color: blue; margin: 0 }\n@media print { .a { top: 0 } }"}});
  Json& els = files["p.html"]["elements"];
  // The second paragraph matches no rule, so its old value has to be erased, since no new winner
  // would overwrite it.
  els[1]["effective"] = Json::object({{"old", 1}});
  els[0]["effective"] = Json::object({{"old", 1}});
  // This key goes in after the stale one. Assigning over the old value in place would leave zzz
  // last and fail the check on the final key.
  els[0]["zzz"] = 1;
  pinmark::compute_cascades(files);
  EXPECT_FALSE(els[1].contains("effective"));
  EXPECT_EQ(std::prev(els[0].end()).key(), "effective");
  EXPECT_EQ(els[0]["effective"].dump(),
            R"({"color":{"uid":"css::s.css:1","value":"red"},"margin":{"uid":"css::s.css:2","value":"0"}})");
}

TEST(PinmarkCascade, BadRecordsRaiseTheHostsErrors) {
  // The rule has no selector, and a missing key raises KeyError. The next two records have the key
  // but the wrong type, a string for the class list and then for the line number, which raises
  // TypeError.
  Json files = Json::parse(R"({"s.css": {"rules": [{"declarations": {}, "start_line": 1}]}})");
  EXPECT_THROW(pinmark::compute_cascades(files), core::KeyError);
  files = Json::parse(R"({"a.html": {"elements": [{"classes": "a"}]}})");
  EXPECT_THROW(pinmark::compute_cascades(files), core::TypeError);
  files = Json::parse(R"({"s.css": {"rules": [{"selector": ".a", "declarations": {}, "start_line": "1"}]}})");
  EXPECT_THROW(pinmark::compute_cascades(files), core::TypeError);
}

TEST(PinmarkAnchors, CardsFromJsonRecords) {
  Json files = files_of({{"p.html", "<svg id=\"g\"><path class=\"k\" fill=\"url(#grad)\"/></svg>"},
                         {"s.css", ".k { fill: url( #grad ) }\n@media print { #g { top: 0 } }"},
                         {"a.js", "document.getElementById('g')"}});
  pinmark::compute_cascades(files);
  const Json cards = pinmark::build_anchors(files);
  std::vector<std::string> keys;
  for (const auto& kv : cards.items()) keys.push_back(kv.key());
  // Cards follow first sight: each element gives its id or class before its tag, and #grad, which
  // no element declares, comes after them.
  EXPECT_EQ(keys, (std::vector<std::string>{"#g", "svg", ".k", "path", "#grad"}));
  // A name that is only referred to still gets a card. The attribute's url(#grad) and the rule's
  // spaced url( #grad ) resolve to the same one.
  EXPECT_EQ(cards["#grad"].dump(),
            R"({"name":"grad","kind":"id","declared":[],"styled":[],"grabbed":[],"used_by":[)"
            R"({"uid":"html::p.html:1","file":"p.html","via":"fill","line":1},)"
            R"({"uid":"css::s.css:1","file":"s.css","via":"fill","line":1}]})");
  // A rule inside an at-rule is listed as styling the id, with its context, but it wins nothing in
  // the cascade, so the card has no effective entry.
  EXPECT_EQ(cards["#g"]["styled"][0]["at_context"], "@media print");
  EXPECT_EQ(cards["#g"]["grabbed"][0]["uid"], "js::a.js:1");
  EXPECT_FALSE(cards["#g"].contains("effective"));
  EXPECT_EQ(cards[".k"]["declared"][0]["tag"], "path");
}

TEST(PinmarkAnchors, TheJoinSeesThisRunsWinnersNotTheRecordsOldOnes) {
  Json files = files_of({{"p.html", "<p id=\"won\">t</p><p id=\"stale\">u</p>"}, {"s.css", "#won { color: red }"}});
  files["p.html"]["elements"][1]["effective"] = Json::object({{"old", 1}});
  pinmark::ProjectView view = pinmark::view_of(files, pinmark::ViewFor::Join);
  // The view has to start out carrying the stale mark, or finding it cleared later would prove
  // nothing.
  ASSERT_TRUE(view.files[0].elements[1].has_effective);
  const pinmark::IndexPlan plan = pinmark::cascade_and_plan(view);
  EXPECT_TRUE(view.files[0].elements[0].has_effective);
  EXPECT_FALSE(view.files[0].elements[1].has_effective);
  std::vector<std::string> with_effective;
  for (const auto& card : plan.anchors.cards)
    if (card.effective_from) with_effective.push_back(card.key());
  EXPECT_EQ(with_effective, (std::vector<std::string>{"#won"}));
  // Winners are indexed by file, then by element: the first paragraph has one winning property,
  // color, and the second has none.
  EXPECT_EQ(plan.winners.winners[0][0].size(), 1u);
  EXPECT_TRUE(plan.winners.winners[0][1].empty());
}

// The plan that frees each file's view once the file is planned is the plan
// over the whole view: every card, site, uid and via the same; a plan that
// leaves the uids out differs in nothing else.
TEST(PinmarkAnchors, ThePlanThatFreesTheViewIsThePlanOverIt) {
  // The sources include a repeated class, a selector list, a print rule and a use of #g in a file
  // that comes before the one declaring it.
  Json files = files_of({{"p.html", "<p id=\"a\" class=\"k k\" fill=\"url(#g)\">t</p><i>u</i>"},
                         {"s.css", ".k { fill: url(#g) }\n#a, i { top: 0 }\n@media print { .k { top: 1px } }"},
                         {"q.html", "<b class=\"k\" id=\"g\">v</b>"},
                         {"a.js", "document.getElementById('a'); document.querySelector('.k');"}});
  // Freeing empties the view it is given, so each plan needs a view of its own.
  pinmark::ProjectView whole = pinmark::view_of(files, pinmark::ViewFor::Join);
  pinmark::ProjectView freed = pinmark::view_of(files, pinmark::ViewFor::Join);
  pinmark::ProjectView left = pinmark::view_of(files, pinmark::ViewFor::Join);
  const pinmark::CascadeResult winners = pinmark::cascade(whole);
  // One cascade result serves all three views because they were built from the same files and
  // share their indexes.
  for (pinmark::ProjectView* v : {&whole, &freed, &left}) pinmark::mark_winners(*v, winners);
  const pinmark::AnchorPlan want = pinmark::plan_anchors(whole);
  const pinmark::AnchorPlan got = pinmark::plan_anchors_freeing(freed);
  const pinmark::AnchorPlan bare = pinmark::plan_anchors_freeing(left, pinmark::PlanUids::Left);
  // The file entries stay in the list; what is emptied is their elements, rules and refs.
  for (const pinmark::FileView& f : freed.files) EXPECT_TRUE(f.elements.empty() && f.rules.empty() && f.refs.empty());
  // Flattens a plan to comparable text. File keys are read from the whole view, which still has
  // its records, and a negative via means the site has none.
  auto text = [&](const pinmark::AnchorPlan& plan, bool with_uids) {
    std::string out;
    for (const auto& c : plan.cards) {
      out += c.key() + (c.effective_from ? " effective" : "") + (c.used_by_first ? " used first" : "") + ":";
      for (const auto* list : {&c.declared, &c.styled, &c.grabbed, &c.used_by})
        for (const auto& s : *list)
          out += " " + (with_uids ? plan.uid_text(s, whole.files[s.file].key) : "") + "/" + std::to_string(s.file) +
                 "/" + std::to_string(s.record) + (s.at_context ? "@" : "") +
                 (s.via >= 0 ? "~" + plan.vias[static_cast<std::size_t>(s.via)] : "");
      out += "\n";
    }
    return out;
  };
  EXPECT_EQ(text(got, true), text(want, true));
  // Makes sure the compared text contains a winner: the b element takes its fill from .k, which
  // marks the card of its id.
  EXPECT_NE(text(want, true).find("#g effective"), std::string::npos);
  EXPECT_TRUE(bare.uids.empty());
  EXPECT_EQ(text(bare, false), text(want, false));
}

TEST(PinmarkPaths, NormalFormNameAndParent) {
  EXPECT_EQ(pinmark::normal_path(""), ".");
  EXPECT_EQ(pinmark::normal_path("./a//b/./"), "a/b");
  // Exactly two leading slashes are kept, while three or more become one. A ".." is left in place,
  // not resolved against the folder before it.
  EXPECT_EQ(pinmark::normal_path("//a"), "//a");
  EXPECT_EQ(pinmark::normal_path("///a/../b"), "/a/../b");
  EXPECT_EQ(pinmark::path_name("a/b.html/"), "b.html");
  EXPECT_EQ(pinmark::path_parent("b.html"), ".");
  EXPECT_EQ(pinmark::path_parent("/b.html"), "/");
  EXPECT_EQ(pinmark::path_parent("x/y/b.html"), "x/y");
  EXPECT_EQ(pinmark::web_suffix("notes."), ".");
  // Leading dots do not start a suffix, so ".eslintrc.JS" has one, given in lower case, and
  // "..eslintrc" has none. A dot in a folder's name does not count either.
  EXPECT_EQ(pinmark::web_suffix("..eslintrc"), "");
  EXPECT_EQ(pinmark::web_suffix(".eslintrc.JS"), ".js");
  EXPECT_EQ(pinmark::web_suffix("dir.html/readme"), "");
}

// The packed records and the streamed writer give the bytes of the whole
// document written at once, in both layouts.
TEST(PinmarkPacked, TheStreamedDocumentIsTheWholeDocumentsText) {
  const std::initializer_list<std::pair<std::string, std::string>> sources = {
      {"p.html", "<div id=\"g\" class=\"a b\" style=\"top: 1px\"><i class=\"a\" fill=\"url(#g)\">\u00e9 \"q\"</i></div>"},
      {"s.css", ".a { color: red; mask: url(#g) }\n#g { color: blue }\n@media print { .b { top: 0 } }"},
      {"none.css", "/* nothing */"},
      {"a.js", "document.getElementById('g'); document.querySelector('.a');"},
      {"v.py", "P = '''<section class=\"a\">a section of the page</section>'''"}};
  for (const bool pretty : {false, true}) {
    // Built afresh for each layout, because the records are moved into the document at the end of
    // the pass.
    Json files = files_of(sources);
    pinmark::PackedProject project;
    // Packing has to come before compute_cascades, which edits these records in place. The
    // streamed side gets its winners from the plan instead.
    for (const auto& [key, record] : files.items()) pinmark::add_file(project, pinmark::pack_record(key, record, pretty));
    const pinmark::IndexPlan plan = pinmark::cascade_and_plan(project.view);
    std::string streamed;
    pinmark::JsonOut out(pretty, [&](std::string_view chunk) { streamed.append(chunk); });
    pinmark::write_document(out, "site", project, plan);

    pinmark::compute_cascades(files);
    Json anchors = pinmark::build_anchors(files);
    const Json doc = pinmark::anchor_document("site", std::move(files), std::move(anchors));
    // The same flag picks the layout when packing, streaming and dumping; the texts could not
    // match if one differed.
    EXPECT_EQ(streamed,
              core::dumps(doc, pretty ? core::DumpOptions::indented(2, false) : core::DumpOptions::spaced(false)));
    // Five sources went in and four files come out, so a source with nothing to record is left out
    // of the document.
    EXPECT_EQ(doc["files"].size(), 4u);
    // Guards against a hollow match: the compared text must contain both a reference and a winner.
    EXPECT_TRUE(doc["anchors"]["#g"].contains("used_by") && doc["anchors"]["#g"].contains("effective"));
  }
}
