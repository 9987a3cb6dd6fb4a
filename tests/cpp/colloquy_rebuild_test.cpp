// The first generation's rebuild through the core: the walk's records, the
// analyzer's seven passes and the map core, against the batch driver's map;
// and a host that replaces passes, holding sections in its own form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "colloquy/settings/json_tree.h"
#include "colloquy/upkeep/rebuild.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/tempdir.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/driver.h"
#include "terrain2/assemble/external_calls.h"
#include "terrain2/assemble/scope_tables.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/filepass/discovery.h"
#include "terrain2/filepass/filepass.h"
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"

namespace {

namespace up = colloquy::upkeep;
namespace ta = terrain2::assemble;
using core::Json;
using up::Pass;
using up::Section;

// Both sides are tied to this order: driver_core copies these keys out of the full map, and
// rebuilt expects the writer to receive the same keys in the same sequence. A section added to the
// map core has to be added here in its place, or the key check in rebuilt fails.
constexpr const char* kCoreKeys[] = {"schema", "root", "files", "edges", "references", "inheritance",
                                     "external_calls", "defs", "flow", "third_party"};

// Python inheritance and imports across files, a Go receiver, a JavaScript
// module with an outside library, and a file the analyzer leaves out.
class Project {
 public:
  // Five of the six files here end up as records, README.md being the one left out; the first test
  // asserts that 5, so adding a source file means changing the count there.
  Project() : dir_("rebuild_test") {
    write("pkg/__init__.py", "");
    write("pkg/a.py", "import json\n\nclass A:\n    def f(self):\n        return g(json.dumps(1))\n\n\n"
                      "def g(x):\n    y = x\n    return y\n");
    write("main.py", "from pkg.a import A, g\n\n\nclass B(A):\n    def f(self):\n        return super().f()\n\n\n"
                     "b = B()\nb.f()\nprint(g(2))\n");
    write("m.go", "package main\n\ntype T struct{}\n\nfunc (t *T) M() int { return 1 }\n\n"
                  "func main() { t := T{}; t.M() }\n");
    write("web/app.js", "import lodash from 'lodash';\nexport function run(x) { return lodash.map(x, helper); }\n"
                        "function helper(v) { return v + 1; }\nrun([1]);\n");
    write("README.md", "# demo\n");
    // Taken after the writes and used for the walk, the rebuild and the driver alike, so that the
    // root in both documents has one spelling even where the temporary directory is reached
    // through a link.
    root_ = core::paths::realpath(dir_.path());
  }
  const std::string& root() const { return root_; }

  // The walk's analyzed records in walk order, as the parse cache lists them.
  Json records() const {
    // Stands in for the parse cache: walks the root and gathers one payload per file in the order
    // the walk gives them, since the array's order carries over into the comparison with the
    // driver.
    Json out = Json::array();
    terrain2::filepass::FileWalk walk(root_, std::nullopt);
    while (std::optional<std::string> path = walk.next()) {
      terrain2::filepass::ClassifyOutcome outcome = terrain2::filepass::classify_and_analyze(*path, root_);
      // Files with another status are dropped without a trace, so the array can be shorter than
      // the walk.
      if (outcome.status == "ok") out.push_back(std::move(outcome.payload));
    }
    return out;
  }

 private:
  void write(const std::string& rel, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(dir_.path()) / rel;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a walk reads it.
    std::ofstream(path) << text;
  }
  // Owns the tree on disk, so the project has to outlive the walk and the driver run made over its
  // root.
  core::TempDir dir_;
  std::string root_;
};

// The host's form of a section is a JSON value of its own; a replaced pass
// runs the analyzer's C++ on it, as a host's wrapper of the function would.
class FakeHost : public up::PassHost {
 public:
  explicit FakeHost(std::vector<Pass> replaced = {}) : replaced_(std::move(replaced)) {}

  // Answering false hands the pass to the host: the rebuild then calls hold for what the pass
  // reads and run for the pass itself.
  bool own(Pass pass) override {
    log.push_back("own " + std::string(up::pass_name(pass)));
    for (Pass r : replaced_)
      if (r == pass) return false;
    return true;
  }
  void hold(Section s, Json value) override {
    log.push_back(std::string("hold ") + up::section_key(s));
    // A failed ASSERT returns from this void method, so a second hold of one section fails the
    // test and leaves the first value in place.
    ASSERT_FALSE(held.count(s));
    held[s] = std::move(value);
  }
  // Gives the value up for good: the entry is erased, so the section can be held again later, as
  // files is in the replaced-passes test. Releasing twice throws.
  Json release(Section s) override {
    log.push_back(std::string("release ") + up::section_key(s));
    auto it = held.find(s);
    if (it == held.end()) throw std::logic_error("released a section the host does not hold");
    Json out = std::move(it->second);
    held.erase(it);
    return out;
  }
  // Unlike release, the host keeps its value and the caller gets a second one; at() throws when
  // the section is not held.
  Json copy(Section s) override {
    log.push_back(std::string("copy ") + up::section_key(s));
    return held.at(s);
  }
  void run(Pass pass) override {
    // Logged before the pass can throw, so a failing pass is still the last entry of the log.
    log.push_back("run " + std::string(up::pass_name(pass)));
    if (fail_in && *fail_in == pass) throw std::runtime_error("pass failed");
    // Stays valid while results are added to held below, because inserting into a std::map does
    // not move its other entries. It also means that each replaced pass needs the files held
    // first.
    Json& files = held.at(Section::files);
    switch (pass) {
      // Changes the records in place, so no new section is stored for this pass.
      case Pass::resolve_imports: terrain2::filepass::resolve_imports(files); break;
      case Pass::resolve_call_edges: held[Section::edges] = terrain2::resolve::resolve_call_edges(files); break;
      case Pass::resolve_references: held[Section::references] = terrain2::resolve::resolve_references(files); break;
      case Pass::build_inheritance_edges:
        held[Section::inheritance] = terrain2::resolve::build_inheritance_edges(files);
        break;
      case Pass::build_external_calls: held[Section::external_calls] = ta::build_external_calls(files); break;
      case Pass::build_scope_tables: {
        auto [defs, flow] = ta::build_scope_tables(files);
        held[Section::defs] = std::move(defs);
        held[Section::flow] = std::move(flow);
        break;
      }
      case Pass::build_third_party:
        // Needs the external calls in the host's hands too, whether an earlier replaced pass left
        // them there or the rebuild gave them over; at() throws otherwise.
        held[Section::third_party] = ta::build_third_party(files, held.at(Section::external_calls));
        break;
    }
  }

  std::vector<std::string> log;
  // Keyed by section, so it holds one value for each; what is left here after the rebuild is what
  // put_held writes into the document.
  std::map<Section, Json> held;
  // Takes effect in run alone, so the pass named here must also be among the replaced ones.
  std::optional<Pass> fail_in;

 private:
  std::vector<Pass> replaced_;
};

// The document: the core's sections, and the host's where it holds them.
class Writer : public ta::MapWriter {
 public:
  explicit Writer(FakeHost& host) : host_(host) {}
  void put(const char* key, Json value) override { doc.push_back({key, std::move(value)}); }
  // Finds the host's section by its key and moves the value out, so a host can be written once. A
  // key the host does not hold adds no entry to doc, which rebuilt then notices as a missing key.
  void put_held(const char* key) override {
    held_keys.push_back(key);
    for (auto& [section, value] : host_.held)
      if (std::string(up::section_key(section)) == key) doc.push_back({key, std::move(value)});
  }
  Json document() const {
    Json out = Json::object();
    for (const auto& [key, value] : doc) out[key] = value;
    return out;
  }
  // A list of pairs and not an object, so that the order of the puts and a key put twice stay
  // visible to the key check in rebuilt.
  std::vector<std::pair<std::string, Json>> doc;
  std::vector<std::string> held_keys;

 private:
  FakeHost& host_;
};

std::string text(const Json& v) { return core::dumps(v, core::DumpOptions::compact(true)); }

// The map core's part of the driver's document, in its order.
Json driver_core(const std::string& root) {
  const Json full = ta::analyze_directory(root, std::nullopt, {}, 1);
  Json out = Json::object();
  // Throws if the driver's document lacks one of the keys; what else the document holds is left
  // out of the comparison.
  for (const char* key : kCoreKeys) out[key] = full.at(key);
  return out;
}

// The whole path of a rebuild: records from the walk, the passes shared between core and host,
// then the writer collecting sections from both. The same host must serve the rebuild and the
// writer, because sections it still holds are not in the map core.
Json rebuilt(const Project& p, FakeHost& host, unsigned threads, std::vector<std::string>* held_keys = nullptr) {
  ta::MapCore map_core = up::rebuild_map_core(p.records(), p.root(), host, threads);
  Writer writer(host);
  ta::write_map_core(writer, std::move(map_core));
  std::vector<std::string> keys;
  for (const auto& [key, value] : writer.doc) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(kCoreKeys), std::end(kCoreKeys)));
  if (held_keys) *held_keys = writer.held_keys;
  return writer.document();
}

TEST(FirstGenerationRebuild, OwnPassesGiveTheDriverMapOnOneThreadAndMany) {
  const Project p;
  const Json want = driver_core(p.root());
  // These checks keep the comparison from passing on two maps that are both empty.
  ASSERT_EQ(want["files"].size(), 5u);
  ASSERT_FALSE(want["edges"].empty());
  ASSERT_FALSE(want["inheritance"].empty());
  ASSERT_FALSE(want["third_party"].empty());
  for (unsigned threads : {1u, 4u}) {
    FakeHost host;
    std::vector<std::string> held;
    // The call in this line also fills held, so the check of held has to come after it.
    EXPECT_EQ(text(rebuilt(p, host, threads, &held)), text(want)) << threads;
    EXPECT_TRUE(held.empty());
    // Each pass is looked up once, in order; nothing crosses to the host.
    std::vector<std::string> expected;
    // Relies on the pass values running from 0 without gaps, in the order the rebuild takes them.
    for (std::size_t i = 0; i < up::kPassCount; ++i)
      expected.push_back("own " + std::string(up::pass_name(static_cast<Pass>(i))));
    EXPECT_EQ(host.log, expected);
  }
}

TEST(FirstGenerationRebuild, ReplacedPassesRunOnTheHostsValues) {
  const Project p;
  // Replaced and own passes alternate here, so the records cross over three times: held for the
  // call edges, released for the references, held for the external calls, released for the scope
  // tables, and held once more for the library surface.
  FakeHost host({Pass::resolve_call_edges, Pass::build_external_calls, Pass::build_third_party});
  std::vector<std::string> held;
  EXPECT_EQ(text(rebuilt(p, host, 2, &held)), text(driver_core(p.root())));
  const std::vector<std::string> expected = {
      "own resolve_imports",
      "own resolve_call_edges", "hold files", "run resolve_call_edges",
      "own resolve_references", "release files",
      "own build_inheritance_edges",
      "own build_external_calls", "hold files", "run build_external_calls",
      "own build_scope_tables", "release files",
      // The library surface reads the records and the host's external calls.
      "own build_third_party", "hold files", "run build_third_party",
  };
  EXPECT_EQ(host.log, expected);
  // What the host still holds is its own value in the map.
  EXPECT_EQ(held, (std::vector<std::string>{"files", "edges", "external_calls", "third_party"}));
}

TEST(FirstGenerationRebuild, AnOwnPassAfterAReplacedOneTakesItsSectionsBack) {
  const Project p;
  FakeHost host({Pass::build_external_calls});
  std::vector<std::string> held;
  EXPECT_EQ(text(rebuilt(p, host, 1, &held)), text(driver_core(p.root())));
  // The log has 11 entries: five passes looked up, then one hold and one run, then these four. The
  // first seven are left to the other tests.
  const std::vector<std::string> tail(host.log.end() - 4, host.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"own build_scope_tables", "release files", "own build_third_party",
                                            "copy external_calls"}));
  // The library surface only reads the external calls: the host's value stays the map's.
  EXPECT_EQ(held, (std::vector<std::string>{"external_calls"}));
}

TEST(FirstGenerationRebuild, AFailingPassEndsTheRebuild) {
  const Project p;
  FakeHost host({Pass::resolve_references});
  // The pass must be replaced as well as set to fail: an own pass never reaches the host's run, so
  // nothing would throw.
  host.fail_in = Pass::resolve_references;
  EXPECT_THROW(up::rebuild_map_core(p.records(), p.root(), host, 1), std::runtime_error);
  // No release and no lookup of a later pass may follow the failure.
  EXPECT_EQ(host.log.back(), "run resolve_references");
}

TEST(FirstGenerationRebuild, NoRecordsGiveEmptySections) {
  const core::TempDir dir("rebuild_empty");
  FakeHost host;
  ta::MapCore map_core = up::rebuild_map_core(Json::array(), dir.path(), host, 1);
  Writer writer(host);
  ta::write_map_core(writer, std::move(map_core));
  const Json doc = writer.document();
  EXPECT_EQ(doc["schema"], ta::MAP_SCHEMA);
  // The path is passed without realpath, and the document has to give it back as it was given.
  EXPECT_EQ(doc["root"], dir.path());
  EXPECT_EQ(text(doc["files"]), "[]");
  EXPECT_EQ(text(doc["edges"]), "[]");
  // The expected value comes from the builder itself, so the test does not fix what the section
  // looks like when there are no files.
  EXPECT_EQ(text(doc["third_party"]), text(ta::build_third_party(Json::array(), Json::object())));
}

}  // namespace

TEST(FirstGenerationRebuild, PassCallsAsTheAnalyzersFunctionsTakeAndAnswer) {
  struct Case {
    Pass pass;
    std::vector<Section> reads, makes;
    // Not the same as making several sections: build_external_calls makes one and still answers
    // with a tuple.
    bool tuple;
  };
  const std::vector<Case> cases{
      {Pass::resolve_imports, {Section::files}, {}, false},
      {Pass::resolve_call_edges, {Section::files}, {Section::edges}, false},
      {Pass::resolve_references, {Section::files}, {Section::references}, false},
      {Pass::build_inheritance_edges, {Section::files}, {Section::inheritance}, false},
      {Pass::build_external_calls, {Section::files}, {Section::external_calls}, true},
      {Pass::build_scope_tables, {Section::files}, {Section::defs, Section::flow}, true},
      {Pass::build_third_party, {Section::files, Section::external_calls}, {Section::third_party}, false},
  };
  // Makes a pass added without a row here fail the test.
  ASSERT_EQ(cases.size(), up::kPassCount);
  for (const Case& c : cases) {
    const up::PassCall call = up::pass_call(c.pass);
    EXPECT_EQ(c.reads, std::vector<Section>(call.reads.begin(), call.reads.end())) << up::pass_name(c.pass);
    EXPECT_EQ(c.makes, std::vector<Section>(call.makes.begin(), call.makes.end())) << up::pass_name(c.pass);
    EXPECT_EQ(c.tuple, call.tuple) << up::pass_name(c.pass);
  }
}

TEST(RebuildReplacedPass, ItsAnswerIsHeldAsTheSectionsItMakes) {
  using Tree = colloquy::settings::JsonTree;
  // One slot for each section, indexed by the section's number.
  up::HeldSections<Tree> held;
  held[static_cast<std::size_t>(Section::files)] = Json::parse(R"([{"path": "a.py"}])");
  held[static_cast<std::size_t>(Section::external_calls)] = "calls";
  std::vector<Json> seen;
  auto answer = [&](Json made) {
    return [&seen, made](const std::vector<Json>& args) {
      seen = args;
      return made;
    };
  };
  // A tuple's items past the sections made are not the map's.
  up::run_replaced<Tree>(Pass::build_scope_tables, held, answer(Json::parse(R"(["d", "f", "extra"])")));
  // The pass gets what it reads and no more, though the external calls are held as well.
  EXPECT_EQ(seen, std::vector<Json>{held[static_cast<std::size_t>(Section::files)]});
  EXPECT_EQ(held[static_cast<std::size_t>(Section::defs)], "d");
  EXPECT_EQ(held[static_cast<std::size_t>(Section::flow)], "f");
  up::run_replaced<Tree>(Pass::build_third_party, held, answer("third"));
  EXPECT_EQ(seen.size(), 2u);
  // The arguments come in the order of the pass's reads, files first and external calls second.
  EXPECT_EQ(seen[1], "calls");
  EXPECT_EQ(held[static_cast<std::size_t>(Section::third_party)], "third");
  // A pass that changes the records in place holds nothing new.
  const up::HeldSections<Tree> before = held;
  // The answer is dropped because the pass makes no section, so each slot must equal the copy
  // taken before.
  up::run_replaced<Tree>(Pass::resolve_imports, held, answer("ignored"));
  EXPECT_EQ(held, before);

  EXPECT_EQ(up::section_named("third_party"), Section::third_party);
  EXPECT_EQ(up::section_named("files"), Section::files);
  // The whole name has to match; ending in "files" is not enough.
  EXPECT_EQ(up::section_named("other_files"), std::nullopt);
}
