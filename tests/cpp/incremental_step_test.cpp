// The incremental step through a state kept in C++ values: a cold step
// equals the directory driver's map, and a warm step after one edit equals a
// cold step over the edited tree while resolving again (and reading again)
// only what the edit reaches. The state holds no merge of its own: the
// core merges the fragments' places by the driver's rules.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "colloquy/settings/json_tree.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/driver.h"
#include "terrain2/assemble/json_fragments.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/step.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/assemble/twin.h"
#include "terrain2/filepass/filepass.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
namespace fp = terrain2::filepass;
namespace rs = terrain2::resolve;
namespace as = terrain2::assemble;
namespace inc = terrain2::assemble::incremental;

// A map's entry for `key` as a share, or nullopt.
template <class Map>
std::optional<inc::Share> found(const Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return inc::Share(it->second);
}

std::vector<std::string> texts(const core::OrderedSet<std::string>& set) {
  std::vector<std::string> out;
  for (const auto& t : set) out.push_back(t);
  return out;
}

// The state's sections as C++ maps, the records as the file pass made them.
class JsonState final : public inc::StepState, public terrain2::assemble::MapWriter {
 public:
  // The step's records: `pristine` by cache key, walked in `ordered`.
  std::vector<std::string> ordered;
  std::map<std::string, Json> pristine;
  std::set<std::string> resolved_again;  // keys given a fragment by the last step
  std::size_t reads = 0;                 // shapes read by the merges
  Json doc = Json::object();

  bool has(std::string_view key) const override { return meta_.count(std::string(key)) != 0; }
  std::string language(std::string_view key) const override { return meta_.at(std::string(key)).language; }
  bool references_any(std::string_view key, const std::vector<std::string>& names) const override {
    const as::CouplingMeta& m = meta_.at(std::string(key));
    for (const auto& n : names)
      if (m.referenced.contains(n)) return true;
    return false;
  }

  inc::ImportSites import_sites(std::size_t i) override {
    const Json& r = rec(i);
    inc::ImportSites s{r["path"], r["language"], {}};
    for (const Json& imp : r["imports"]) s.sources.push_back(imp["source"]);
    return s;
  }
  void write_import_outcomes(std::size_t i, const std::vector<fp::ImportOutcome>& outcomes) override {
    Json& imports = rec(i)["imports"];
    for (std::size_t j = 0; j < outcomes.size(); ++j) {
      imports[j]["resolved"] = outcomes[j].resolved;
      imports[j]["local_intent"] = outcomes[j].local_intent;
    }
  }
  Json record_at(std::size_t i, inc::Cut) override { return rec(i); }
  Json record_of(std::string_view key) override { return pristine.at(std::string(key)); }

  std::optional<inc::Share> entry(inc::Section section, std::string_view key) override {
    const std::string k(key);
    switch (section) {
      case inc::Section::import_sig: return found(import_sig_, k);
      case inc::Section::ancestry_raw: return found(ancestry_, k);
      case inc::Section::instance_frag: return found(instance_, k);
      default: break;
    }
    auto it = meta_.find(k);
    if (it == meta_.end()) return std::nullopt;
    const as::CouplingMeta& m = it->second;
    return inc::StoredMeta{texts(m.def_names), texts(m.member_names), m.language};
  }
  void store(std::string_view key, inc::ShareOut share) override {
    const std::string k(key);
    if (auto* sig = std::get_if<const inc::ImportSignature*>(&share)) import_sig_[k] = **sig;
    if (auto* meta = std::get_if<const as::CouplingMeta*>(&share)) meta_[k] = **meta;
    if (auto* a = std::get_if<inc::AncestryOut>(&share)) ancestry_[k] = inc::AncestryShare{texts(a->class_ids), a->raw};
    if (auto* t = std::get_if<const rs::InstanceTypes*>(&share)) instance_[k] = **t;
  }
  void forget(inc::Section section, std::string_view key) override {
    const std::string k(key);
    switch (section) {
      case inc::Section::meta: meta_.erase(k); break;
      case inc::Section::frag: frag_.erase(k); break;
      case inc::Section::post: post_.erase(k); break;
      case inc::Section::import_sig: import_sig_.erase(k); break;
      case inc::Section::ancestry_raw: ancestry_.erase(k); break;
      case inc::Section::instance_frag: instance_.erase(k); break;
    }
  }

  rs::ClassBases previous_bases() override { return bases_; }
  void store_bases(const rs::ClassBases& bases) override { bases_ = bases; }

  void store_fragment(std::size_t i, const inc::FileFragment& fragment, const Json& post) override {
    resolved_again.insert(ordered[i]);
    frag_[ordered[i]] = fragment;
    post_[ordered[i]] = post;
    ++version_[ordered[i]];
  }

  // A file's shape stands while its fragment is the one it was read from.
  std::vector<char> unchanged() override {
    std::vector<char> out;
    for (const auto& key : ordered) {
      auto it = read_at_.find(key);
      out.push_back(it != read_at_.end() && it->second == version_[key]);
    }
    return out;
  }
  as::FragmentShape read(std::size_t i) override {
    const std::string& key = ordered[i];
    ++reads;
    read_at_[key] = version_[key];
    return inc::fragment_shape(frag_.at(key), post_.at(key));
  }
  void hold_sections(const inc::KeptMap& merged) override {
    std::vector<const inc::FileFragment*> frags;
    std::vector<const Json*> posts;
    for (const auto& key : ordered) {
      frags.push_back(&frag_.at(key));
      posts.push_back(&post_.at(key));
    }
    held_ = as::MapCore();
    held_.root = root;
    inc::json_sections(merged, frags, posts, held_);
  }

  std::vector<char> inheritance_unchanged() override { return std::vector<char>(last_rows_, 1); }
  void hold_inheritance(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                        const std::vector<std::size_t>&) override {
    Json out = Json::array();
    for (const auto& [sub, base] : rows) out.push_back(Json{{"subclass", sub}, {"base", base}});
    held_.inheritance = std::move(out);
    last_rows_ = rows.size();
  }

  void put(const char* key, Json value) override { terrain2::assemble::append_key(doc, key, std::move(value)); }
  void put_held(const char* key) override {
    const std::pair<const char*, std::optional<Json>*> held[] = {
        {"root", &held_.root},     {"files", &held_.files},   {"edges", &held_.edges},
        {"references", &held_.references}, {"inheritance", &held_.inheritance},
        {"external_calls", &held_.external_calls}, {"defs", &held_.defs}, {"flow", &held_.flow},
        {"third_party", &held_.third_party}};
    for (const auto& [name, value] : held)
      if (std::string_view(name) == key) terrain2::assemble::append_key(doc, key, **value);
  }

  std::string root;

 private:
  Json& rec(std::size_t i) { return pristine.at(ordered[i]); }

  std::map<std::string, as::CouplingMeta> meta_;
  std::map<std::string, inc::ImportSignature> import_sig_;
  std::map<std::string, inc::AncestryShare> ancestry_;
  std::map<std::string, rs::InstanceTypes> instance_;
  std::map<std::string, inc::FileFragment> frag_;
  std::map<std::string, Json> post_;
  std::map<std::string, int> version_, read_at_;  // a fragment's version, the one its shape was read from
  std::size_t last_rows_ = 0;
  rs::ClassBases bases_;
  as::MapCore held_;
};

// A tiny project on disk: `a.py` defines a helper that `b.py` imports and
// calls, `c.py` touches neither.
class Project {
 public:
  Project() : dir_(fs::temp_directory_path() / ("t2step_" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dir_ = fs::canonical(dir_);
    write("a.py", "import os\n\nclass Base:\n    def run(self):\n        return os.getpid()\n\ndef helper(n):\n"
                  "    return n + 1\n");
    write("b.py", "from a import helper, Base\n\nclass Job(Base):\n    pass\n\ndef use():\n    j = Job()\n"
                  "    j.run()\n    return helper(2)\n");
    write("c.py", "def lone():\n    return 1\n");
  }
  ~Project() { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string root() const { return dir_.string(); }

  // The file pass's record of one file, as the driver makes it.
  Json record(const std::string& name) const {
    fp::ClassifyOutcome out = fp::classify_and_analyze(path(name), root());
    EXPECT_EQ(out.status, "ok") << name;
    return out.payload;
  }

  // A state whose records are the project's files as they stand, walked in
  // `names` order.
  void load(JsonState& s, const std::vector<std::string>& names = {"a.py", "b.py", "c.py"}) const {
    s.root = root();
    s.ordered.clear();
    for (const auto& name : names) {
      s.ordered.push_back(path(name));
      s.pristine[path(name)] = record(name);
    }
  }

 private:
  fs::path dir_;
};

std::string dump(const Json& v) { return core::dumps(v, core::DumpOptions::compact(true)); }

// One step; with a twin, the one the earlier steps of `s` kept.
Json step(JsonState& s, const std::vector<std::string>& changed, inc::StepTwin* twin = nullptr) {
  s.doc = Json::object();
  s.resolved_again.clear();
  const inc::StepInput in{s.ordered, [&] {
                       std::vector<std::string> paths;
                       for (const auto& k : s.ordered) paths.push_back(s.pristine.at(k)["path"]);
                       return paths;
                     }(),
                     changed, {}};
  if (twin)
    inc::incremental_step(s, in, s, *twin);
  else
    inc::incremental_step(s, in, s);
  return s.doc;
}

TEST(IncrementalStep, ColdStepGivesTheDriversMap) {
  Project p;
  const Json map = as::analyze_directory(p.root(), std::nullopt, {}, 1);
  std::vector<std::string> walk;  // the step takes the driver's walk order
  for (const Json& f : map["files"]) walk.push_back(f["path"]);
  JsonState s;
  p.load(s, walk);
  const Json doc = step(s, s.ordered);
  EXPECT_EQ(s.resolved_again.size(), 3u);
  EXPECT_FALSE(doc["edges"].empty());
  EXPECT_FALSE(doc["inheritance"].empty());
  EXPECT_EQ(dump(doc), dump(map));
}

struct Edit {
  const char* name;
  const char* a_text;                    // the new text of a.py
  std::vector<std::string> resolved;  // the files resolved again
};

void PrintTo(const Edit& e, std::ostream* os) { *os << e.name; }

class WarmStep : public ::testing::TestWithParam<Edit> {};

TEST_P(WarmStep, EqualsAColdStepOverTheEditedTreeAndResolvesOnlyWhatTheEditReaches) {
  const Edit& edit = GetParam();
  Project p;
  JsonState warm;
  p.load(warm);
  step(warm, warm.ordered);
  p.write("a.py", edit.a_text);
  warm.pristine[p.path("a.py")] = p.record("a.py");
  const Json after = step(warm, {p.path("a.py")});

  std::set<std::string> expected;
  for (const auto& name : edit.resolved) expected.insert(p.path(name));
  EXPECT_EQ(warm.resolved_again, expected);

  JsonState cold;
  p.load(cold);
  EXPECT_EQ(dump(after), dump(step(cold, cold.ordered)));
}

// The same over a twin kept from step to step: two edits in a row, each
// against a cold step over the tree as it then stands.
TEST_P(WarmStep, KeptTwinGivesTheMapOfAColdStep) {
  const Edit& edit = GetParam();
  Project p;
  JsonState warm;
  inc::StepTwin twin;
  p.load(warm);
  step(warm, warm.ordered, &twin);
  step(warm, {}, &twin);
  for (const char* text : {edit.a_text, "# first\n\nimport os\n\nclass Base:\n    pass\n\ndef helper(n):\n    return n\n"}) {
    p.write("a.py", text);
    warm.pristine[p.path("a.py")] = p.record("a.py");
    const Json after = step(warm, {p.path("a.py")}, &twin);
    JsonState cold;
    p.load(cold);
    EXPECT_EQ(dump(after), dump(step(cold, cold.ordered))) << text;
  }
}

// With its twin kept, a step reads again only the shapes of files given a
// new fragment.
TEST_P(WarmStep, KeptTwinReadsOnlyTheFilesResolvedAgain) {
  const Edit& edit = GetParam();
  Project p;
  JsonState warm;
  inc::StepTwin twin;
  p.load(warm);
  step(warm, warm.ordered, &twin);
  EXPECT_EQ(warm.reads, 3u);
  warm.reads = 0;
  step(warm, {}, &twin);
  EXPECT_EQ(warm.reads, 0u);
  p.write("a.py", edit.a_text);
  warm.pristine[p.path("a.py")] = p.record("a.py");
  step(warm, {p.path("a.py")}, &twin);
  EXPECT_EQ(warm.reads, edit.resolved.size());
}

INSTANTIATE_TEST_SUITE_P(
    Edits, WarmStep,
    ::testing::Values(
        Edit{"BodyOnly",
             "import os\n\nclass Base:\n    def run(self):\n        return os.getppid()\n\ndef helper(n):\n"
             "    return n + 2\n",
             {"a.py"}},
        Edit{"RenamedHelper",
             "import os\n\nclass Base:\n    def run(self):\n        return os.getpid()\n\ndef helper2(n):\n"
             "    return n + 1\n",
             {"a.py", "b.py"}},
        Edit{"LinesMoved",
             "# moved\nimport os\n\nclass Base:\n    def run(self):\n        return os.getpid()\n\n"
             "def helper(n):\n    return n + 1\n",
             {"a.py"}},
        Edit{"BaseRenamed",
             "import os\n\nclass Root:\n    def run(self):\n        return os.getpid()\n\ndef helper(n):\n"
             "    return n + 1\n",
             {"a.py", "b.py"}}),
    [](const ::testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

// ---- the merge of the fragments' places ----

// Fragments held by the test, read as the step's state reads them.
class Fragments final : public inc::FragmentSource {
 public:
  std::vector<inc::FileFragment> frags;
  std::vector<Json> posts;
  std::vector<char> kept;  // per file: whether its shape read last still stands
  std::size_t reads = 0;

  std::vector<char> unchanged() override { return kept; }
  as::FragmentShape read(std::size_t i) override {
    ++reads;
    return inc::fragment_shape(frags[i], posts[i]);
  }
  Json merged(inc::KeptMap& map) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < frags.size(); ++i) keys.push_back("k" + std::to_string(i));
    map.merge(keys, *this);
    kept.assign(frags.size(), 1);
    std::vector<const inc::FileFragment*> f;
    std::vector<const Json*> p;
    for (std::size_t i = 0; i < frags.size(); ++i) {
      f.push_back(&frags[i]);
      p.push_back(&posts[i]);
    }
    as::MapCore core;
    inc::json_sections(map, f, p, core);
    Json out = Json::object();
    for (auto [k, v] : {std::pair{"edges", &core.edges}, {"references", &core.references},
                        {"external_calls", &core.external_calls}, {"defs", &core.defs}, {"flow", &core.flow}})
      out[k] = **v;
    return out;
  }
};

inc::FileFragment fragment(const std::vector<std::tuple<const char*, const char*, int>>& edges,
                      const std::vector<std::tuple<const char*, std::vector<int>>>& refs, const char* external,
                      const char* defs, const char* flow) {
  inc::FileFragment f;
  for (const auto& [caller, callee, line] : edges) f.edges.set({caller, callee}, Json::array({Json{{"line", line}}}));
  for (const auto& [symbol, lines] : refs) {
    auto& list = f.refs[{"s", symbol, "read"}];
    for (int l : lines) list.push_back(l);
  }
  f.external = Json::parse(external);
  f.defs = Json::parse(defs);
  f.flow = Json::parse(flow);
  return f;
}

std::string dump(const Json& v, const char* key) { return core::dumps(v[key], core::DumpOptions::compact(true)); }

// The driver's rules: a later file's entry under a key replaces the earlier
// one's, which keeps its place; a shared defs scope folds its names; the
// reference rows go by key with their distinct lines ascending.
TEST(MapMerge, SharedKeysMergeByTheDriversRules) {
  Fragments f;
  f.frags.push_back(fragment({{"a", "x", 1}, {"a", "y", 2}}, {{"z", {5, 3, 5}}}, R"({"s1": [{"name": "os.path"}]})",
                             R"({"S": {"u": [1], "v": [2]}})", R"({"s1": [1], "s2": [2]})"));
  f.frags.push_back(fragment({{"b", "x", 3}, {"a", "x", 4}}, {{"m", {9}}, {"z", {7}}}, R"({"s1": [{"name": "re.sub"}]})",
                             R"({"S": {"v": [3], "w": [4]}, "T": {"t": [5]}})", R"({"s2": [20], "s3": [3]})"));
  f.posts = {Json::parse(R"({"path": "a.py", "imports": [{"source": "import os", "resolved": []}]})"),
             Json::parse(R"({"path": "b.py", "imports": [{"source": "import re"}]})")};
  inc::KeptMap map;
  const Json m = f.merged(map);
  EXPECT_EQ(dump(m, "edges"),
            R"([{"caller":"a","callee":"x","sites":[{"line":4}]},{"caller":"a","callee":"y","sites":[{"line":2}]},)"
            R"({"caller":"b","callee":"x","sites":[{"line":3}]}])");
  EXPECT_EQ(dump(m, "references"),
            R"([{"scope":"s","symbol":"m","kind":"read","sites":[9]},{"scope":"s","symbol":"z","kind":"read","sites":[7]}])");
  EXPECT_EQ(dump(m, "external_calls"), R"({"s1":[{"name":"re.sub"}]})");
  EXPECT_EQ(dump(m, "defs"), R"({"S":{"u":[1],"v":[2,3],"w":[4]},"T":{"t":[5]}})");
  EXPECT_EQ(dump(m, "flow"), R"({"s1":[1],"s2":[20],"s3":[3]})");
  // The library surface counts the standing external entries only.
  EXPECT_EQ(map.third_party(), as::build_third_party(Json(f.posts), m["external_calls"]));
  EXPECT_EQ(map.third_party()["libraries"].dump(), R"([{"root":"re","calls":1}])");
}

// A file read again with the same keys leaves the places standing (only its
// own entries are patched); new keys make the table's places again.
TEST(MapMerge, PlacesStandWhileTheKeysDo) {
  Fragments f;
  f.frags.push_back(fragment({{"a", "x", 1}}, {}, "{}", "{}", R"({"s1": [1]})"));
  f.frags.push_back(fragment({{"b", "x", 2}}, {}, "{}", "{}", R"({"s2": [2]})"));
  f.posts = {Json::object(), Json::object()};
  inc::KeptMap map;
  f.merged(map);
  EXPECT_EQ(f.reads, 2u);

  f.merged(map);
  EXPECT_EQ(f.reads, 2u);
  EXPECT_TRUE(map.reread().empty());
  EXPECT_FALSE(map.remade(as::kEdges));

  f.frags[1] = fragment({{"b", "x", 7}}, {}, "{}", "{}", R"({"s2": [2], "s9": [9]})");
  f.kept[1] = 0;
  const Json m = f.merged(map);
  EXPECT_EQ(map.reread(), std::vector<std::uint32_t>{1});
  EXPECT_FALSE(map.remade(as::kEdges));
  EXPECT_EQ(map.patched(as::kEdges), (std::vector<as::EntryRef>{{1, 0}}));
  EXPECT_TRUE(map.remade(as::kFlow));
  EXPECT_EQ(dump(m, "edges"), R"([{"caller":"a","callee":"x","sites":[{"line":1}]},{"caller":"b","callee":"x","sites":[{"line":7}]}])");
  EXPECT_EQ(dump(m, "flow"), R"({"s1":[1],"s2":[2],"s9":[9]})");
}

// A row is handed out again while unchanged: at its position, else the
// first unused one of the same content.
TEST(KeptRows, TakesUnchangedRowsByPositionThenContent) {
  inc::KeptRows rows;
  EXPECT_EQ(rows.take({"a", "b", "c"}, {}), (std::vector<std::size_t>{inc::KeptRows::npos, inc::KeptRows::npos, inc::KeptRows::npos}));
  EXPECT_EQ(rows.take({"c", "b", "a", "a"}, {1, 1, 1}), (std::vector<std::size_t>{2, 1, 0, inc::KeptRows::npos}));
  EXPECT_EQ(rows.take({"c", "b", "a", "a"}, {1, 0, 1, 1}), (std::vector<std::size_t>{0, inc::KeptRows::npos, 2, 3}));
}

// Rows of two texts take the same rule over their content (first, NUL,
// second): a run of rows moved together, repeated rows taken in order, and a
// pair whose texts only join to the same characters is another row.
TEST(KeptRows, PairRowsFollowMovedRunsAndRepeats) {
  using Rows = std::vector<std::pair<std::string_view, std::string_view>>;
  const std::size_t no = inc::KeptRows::npos;
  inc::KeptRows rows;
  rows.take(Rows{{"a", "x"}, {"b", "x"}, {"c", "x"}, {"d", "x"}}, {});
  EXPECT_EQ(rows.take(Rows{{"c", "x"}, {"d", "x"}, {"a", "x"}, {"b", "x"}}, {1, 1, 1, 1}),
            (std::vector<std::size_t>{2, 3, 0, 1}));
  EXPECT_EQ(rows.take(Rows{{"c", "x"}, {"d", "x"}, {"e", "x"}, {"b", "x"}}, {1, 1, 0, 1}),
            (std::vector<std::size_t>{0, 1, no, 3}));
  rows.take(Rows{{"a", "x"}, {"q", "y"}, {"a", "x"}}, {});
  EXPECT_EQ(rows.take(Rows{{"q", "y"}, {"a", "x"}, {"a", "x"}}, {1, 1, 1}), (std::vector<std::size_t>{1, 0, 2}));
  rows.take(Rows{{"ab", ""}}, {});
  EXPECT_EQ(rows.take(Rows{{"a", "b"}, {"ab", ""}}, {1}), (std::vector<std::size_t>{no, 0}));
  // The string form reads the same content.
  EXPECT_EQ(rows.take(std::vector<std::string>{std::string("ab\0", 3)}, {1, 1}), std::vector<std::size_t>{1});
}

}  // namespace

// The twin's holder over a state in a tree view: mirrors kept while the
// watched entries stay as the last step left them, dropped when one changed,
// and the views of replaced records marked stale.
TEST(TwinWatch, KeepsMirrorsWhileTheWatchedEntriesStay) {
  using Tree = colloquy::settings::JsonTree;
  Json state = Json::parse(R"({"ancestry_raw": {"a.py": [["a.py::C#Class"], {}]}, "instance_frag": {},
                               "class_bases_prev": {"a.py::C#Class": []}})");
  const Json pristine = Json::parse(R"({"a.py": {"path": "a.py"}, "b.py": {"path": "b.py"}})");
  const auto key_of = [](std::string_view key) { return Json(std::string(key)); };
  inc::StepTwin twin;
  inc::TwinWatch<Tree> watch;
  const auto step = [&] {
    twin.ancestry["a.py"] = inc::AncestryShare{{"a.py::C#Class"}, {}};
    twin.prev_bases.emplace();
    watch.remember(twin, state, key_of, {"a.py"}, {}, {Json("a.py"), Json("b.py")},
                   {pristine["a.py"], pristine["b.py"]});
  };
  step();
  watch.drop_stale(twin, state, pristine, key_of);
  EXPECT_EQ(twin.ancestry.count("a.py"), 1u);
  EXPECT_TRUE(twin.prev_bases.has_value());
  EXPECT_TRUE(twin.stale_views.empty());

  Json replaced = pristine;
  replaced["b.py"]["path"] = "B.py";
  state["ancestry_raw"]["a.py"][0][0] = "a.py::D#Class";
  watch.drop_stale(twin, state, replaced, key_of);
  EXPECT_EQ(twin.ancestry.count("a.py"), 0u);
  EXPECT_TRUE(twin.prev_bases.has_value());
  EXPECT_EQ(twin.stale_views, (std::unordered_set<std::string>{"b.py"}));

  step();
  state.erase("class_bases_prev");
  watch.drop_stale(twin, state, pristine, key_of);
  EXPECT_EQ(twin.ancestry.count("a.py"), 1u);
  EXPECT_FALSE(twin.prev_bases.has_value());
}

TEST(ReferencedAny, ShortTokenListsAndLongOnesAnswerAlike) {
  using Tree = colloquy::settings::JsonTree;
  const Json meta = Json::parse(R"({"referenced": ["load", "save", 3]})");
  const auto text = [](const std::string& s) { return Json(s); };
  std::unordered_set<std::string> delta;
  // Fewer tokens than names: the tokens are walked (the number token passed over).
  EXPECT_TRUE(inc::referenced_any<Tree>(meta, {"a", "b", "c", "save"}, delta, text));
  EXPECT_EQ(delta.size(), 4u);
  EXPECT_FALSE(inc::referenced_any<Tree>(meta, {"a", "b", "c", "d", "e"}, delta, text));
  EXPECT_EQ(delta.size(), 5u);  // made again for the grown names
  // As many tokens or more: each name is looked up.
  EXPECT_TRUE(inc::referenced_any<Tree>(meta, {"load"}, delta, text));
  EXPECT_FALSE(inc::referenced_any<Tree>(meta, {"x", "y"}, delta, text));
  EXPECT_THROW(inc::referenced_any<Tree>(Json::object(), {"x"}, delta, text), core::KeyError);
}

TEST(SortedKeys, DistinctKeysInCodePointOrder) {
  using Tree = colloquy::settings::JsonTree;
  const auto keys = inc::sorted_keys<Tree>(Json::parse(R"(["b.py", "a.py", "\u00e9.py", "b.py", "Z.py"])"), "changed");
  std::vector<std::string> texts;
  for (const auto& [text, value] : keys) {
    EXPECT_EQ(value, text);
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Z.py", "a.py", "b.py", "\u00e9.py"}));
  EXPECT_THROW(inc::sorted_keys<Tree>(Json(), "deleted"), core::TypeError);
}

TEST(ImportSignatureIn, ReadsListsOfTextsOnly) {
  using Tree = colloquy::settings::JsonTree;
  EXPECT_EQ(inc::import_signature_in<Tree>(Json::parse(R"([["a.py"], [], ["b.py", "c.py"]])")),
            (inc::ImportSignature{{"a.py"}, {}, {"b.py", "c.py"}}));
  for (const char* odd : {R"([["a.py", 3]])", R"(["a.py"])", R"({"a": []})", "null"})
    EXPECT_FALSE(inc::import_signature_in<Tree>(Json::parse(odd)).has_value()) << odd;
}
