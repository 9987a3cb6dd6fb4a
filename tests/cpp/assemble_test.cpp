// Internals of the map assembly that the host cannot reach directly: the
// parallel loop's failure rule, the classify pool, the keyed object builder
// and path resolution.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/packed.h"
#include "deepcall/runner.h"
#include "terrain2/assemble/classify_pool.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/driver.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/parallel.h"

using core::Json;
namespace fs = std::filesystem;

TEST(ParallelFor, RunsEveryIndexOnBigStackWorkersAndRethrowsTheLowestFailure) {
  std::vector<int> seen(500, 0);
  std::atomic<int> off_worker{0};
  try {
    terrain2::assemble::parallel_for(seen.size(), 8, [&](std::size_t i) {
      seen[i] += 1;
      ::usleep(200);  // long enough for the workers to take their share
      if (!deepcall::on_worker()) ++off_worker;
      if (i == 77 || i == 400) throw std::runtime_error("at " + std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "at 77");
  }
  for (int v : seen) EXPECT_EQ(v, 1);
  // Only the calling thread (not a worker in this test) runs off a worker.
  EXPECT_LT(off_worker.load(), 500);
  terrain2::assemble::parallel_for(0, 8, [&](std::size_t) { FAIL(); });
}

namespace {

std::atomic<int> pool_running{0}, pool_most_running{0};

// Stands for the file pass: its work takes time by the file's size, and a
// file named "bad" fails.
terrain2::filepass::ClassifyOutcome classify_by_size(const std::string& path, const std::string&) {
  const int now = ++pool_running;
  for (int seen = pool_most_running.load(); now > seen && !pool_most_running.compare_exchange_weak(seen, now);) {
  }
  ::usleep(static_cast<useconds_t>(fs::file_size(path) / 50));
  --pool_running;
  if (fs::path(path).stem() == "bad") throw std::runtime_error("bad file");
  return {"ok", fs::path(path).filename().string()};
}

}  // namespace

// Large, mid-sized and small files, a file with no grammar and one whose
// work fails, taken in walk order while the workers go largest first: every
// outcome lands at its file's position, the workers run side by side, and a
// failure is raised where its file is taken.
TEST(ClassifyPool, EveryOutcomeAtItsPositionWhateverTheOrderOfWork) {
  const fs::path dir = fs::temp_directory_path() / ("t2pool_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> paths;
  const auto add = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(dir / name) << std::string(bytes, '#');
    paths.push_back((dir / name).string());
  };
  for (int i = 0; i < 60; ++i) add("s" + std::to_string(i) + ".py", 2000);
  add("big.py", 200000);
  for (int i = 0; i < 8; ++i) add("m" + std::to_string(i) + ".py", 20000);
  add("notes.txt", 300000);
  add("bad.py", 3000);
  pool_most_running = 0;
  terrain2::assemble::ClassifyPool pool(paths, dir.string(), 6, &classify_by_size);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (fs::path(paths[i]).stem() == "bad") {
      EXPECT_THROW(pool.take(i), std::runtime_error);
      continue;
    }
    const terrain2::filepass::ClassifyOutcome out = pool.take(i);
    EXPECT_EQ(out.payload, fs::path(paths[i]).filename().string());
  }
  fs::remove_all(dir);
  EXPECT_GT(pool_most_running.load(), 1);
}

namespace {

std::atomic<std::uint64_t> work_bytes{0}, work_cap{0};
std::atomic<int> work_over_cap{0}, work_most_files{0}, work_files{0};

// The file pass again, counting the bytes of the files with a grammar in
// work: a file starts alone, or beside others within the cap.
terrain2::filepass::ClassifyOutcome classify_within_cap(const std::string& path, const std::string&) {
  const std::uint64_t bytes = fs::path(path).extension() == ".py" ? fs::file_size(path) : 0;
  const std::uint64_t before = work_bytes.fetch_add(bytes);
  if (bytes > 0 && before > 0 && before + bytes > work_cap.load()) ++work_over_cap;
  const int now = ++work_files;
  for (int seen = work_most_files.load(); now > seen && !work_most_files.compare_exchange_weak(seen, now);) {
  }
  ::usleep(static_cast<useconds_t>(fs::file_size(path) / 100));
  --work_files;
  work_bytes -= bytes;
  return {"ok", fs::path(path).filename().string()};
}

}  // namespace

// A file larger than the cap, mid-sized files of which only one fits at a
// time, small files and a large file with no grammar: the files with a
// grammar in work never pass the cap unless one runs alone, files still run
// side by side, and every outcome lands at its position.
TEST(ClassifyPool, KeepsTheBytesInWorkUnderTheCap) {
  const fs::path dir = fs::temp_directory_path() / ("t2cap_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> paths;
  std::uint64_t total = 0;
  const auto add = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(dir / name) << std::string(bytes, '#');
    paths.push_back((dir / name).string());
    if (fs::path(name).extension() == ".py") total += bytes;
  };
  for (int i = 0; i < 60; ++i) add("s" + std::to_string(i) + ".py", 2000);
  add("huge.py", 600000);
  for (int i = 0; i < 8; ++i) add("m" + std::to_string(i) + ".py", 50000);
  add("notes.txt", 300000);
  work_cap = terrain2::assemble::classify_work_cap(total);
  ASSERT_LT(work_cap.load(), 2 * 50000u);
  ASSERT_GT(work_cap.load(), 50000u);
  work_over_cap = 0;
  work_most_files = 0;
  {
    terrain2::assemble::ClassifyPool pool(paths, dir.string(), 6, &classify_within_cap);
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(pool.take(i).payload, fs::path(paths[i]).filename().string());
  }
  fs::remove_all(dir);
  EXPECT_EQ(work_over_cap.load(), 0);
  EXPECT_GT(work_most_files.load(), 1);
}

// A pool dropped before its files are taken stops its workers, also those
// waiting for room.
TEST(ClassifyPool, StopsWithFilesLeft) {
  const fs::path dir = fs::temp_directory_path() / ("t2stop_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    std::ofstream(dir / ("f" + std::to_string(i) + ".py")) << std::string(20000, '#');
    paths.push_back((dir / ("f" + std::to_string(i) + ".py")).string());
  }
  work_cap = ~std::uint64_t{0};
  {
    terrain2::assemble::ClassifyPool pool(paths, dir.string(), 6, &classify_within_cap);
    EXPECT_EQ(pool.take(0).payload, "f0.py");
  }
  fs::remove_all(dir);
}

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  const int read = f ? std::fscanf(f, "%lu %lu", &size, &resident) : 0;
  if (f) std::fclose(f);
  return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

thread_local void* volatile room_sink = nullptr;  // keeps the blocks from being left out
std::atomic<std::size_t> after_large{0}, beside_small{0};

// The file pass again: a large file's work leaves 24 MiB of free room on the
// worker's heap (past a trim threshold raised by a mapped block freed, as a
// run's large buffers raise it); the small files note what is resident.
terrain2::filepass::ClassifyOutcome classify_leaving_room(const std::string& path, const std::string&) {
  if (fs::file_size(path) < 32768) {
    const std::size_t now = resident_bytes();
    for (std::size_t seen = beside_small.load(); now > seen && !beside_small.compare_exchange_weak(seen, now);) {
    }
    return {"ok", fs::path(path).filename().string()};
  }
  room_sink = std::malloc(24 * kMiB);
  std::memset(room_sink, 1, 4096);
  std::free(room_sink);
  std::vector<void*> blocks;
  for (std::size_t at = 0; at < 24 * kMiB; at += 60 << 10) {
    room_sink = std::malloc(60 << 10);
    std::memset(room_sink, 7, 60 << 10);
    blocks.push_back(static_cast<void*>(room_sink));
  }
  for (; !blocks.empty(); blocks.pop_back()) std::free(blocks.back());
  after_large = resident_bytes();
  return {"ok", fs::path(path).filename().string()};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainAllocator = false;  // the sanitizer's allocator keeps no heap room
#else
constexpr bool kPlainAllocator = true;
#endif

}  // namespace

// One worker takes a large file, then small ones: the room the large file's
// work left is given back before the small files run, not held to the end.
TEST(ClassifyPool, ALargeFilesRoomGoesBackBeforeTheNextFiles) {
  const fs::path dir = fs::temp_directory_path() / ("t2room_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> paths;
  const auto add = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(dir / name) << std::string(bytes, '#');
    paths.push_back((dir / name).string());
  };
  for (int i = 0; i < 4; ++i) add("s" + std::to_string(i) + ".py", 2000);
  add("large.py", 100000);
  after_large = 0;
  beside_small = 0;
  {
    terrain2::assemble::ClassifyPool pool(paths, dir.string(), 1, &classify_leaving_room);
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(pool.take(i).payload, fs::path(paths[i]).filename().string());
  }
  fs::remove_all(dir);
  ASSERT_GT(after_large.load(), 0u);
  ASSERT_GT(beside_small.load(), 0u);
  if (!kPlainAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps no heap room";
  EXPECT_GE(after_large.load(), beside_small.load() + 16 * kMiB);
}

TEST(KeyedObject, KeepsFirstInsertionOrderAndMovesValuesAsItGrows) {
  terrain2::assemble::KeyedObject obj;
  for (int i = 0; i < 1000; ++i) {
    Json big = Json::array();
    for (int j = 0; j < 10; ++j) big.push_back(i * 10 + j);
    obj.slot("k" + std::to_string(i), Json::array()) = std::move(big);
  }
  obj.set("k5", "replaced");
  obj.slot("k6", nullptr).push_back(-1);
  Json out = obj.take();
  ASSERT_EQ(out.size(), 1000u);
  auto it = out.begin();
  for (int i = 0; i < 1000; ++i, ++it) EXPECT_EQ(it.key(), "k" + std::to_string(i));
  EXPECT_EQ(out["k5"], "replaced");
  EXPECT_EQ(out["k6"].size(), 11u);
  EXPECT_EQ(out["k999"][9], 9999);
  EXPECT_TRUE(obj.empty());
}

TEST(ResolvePath, FollowsLinksAndKeepsMissingParts) {
  const fs::path dir = fs::temp_directory_path() / ("t2assemble_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "real" / "sub");
  fs::create_directory_symlink(dir / "real" / "sub", dir / "link");
  fs::create_symlink(dir / "loop1", dir / "loop2");
  fs::create_symlink(dir / "loop2", dir / "loop1");
  const std::string real = fs::canonical(dir).string();
  EXPECT_EQ(terrain2::assemble::resolve_path((dir / "link" / "..").string()), real + "/real");
  EXPECT_EQ(terrain2::assemble::resolve_path((dir / "missing" / ".." / "x").string()), real + "/x");
  EXPECT_EQ(terrain2::assemble::resolve_path((dir / "link/").string() + "/./"), real + "/real/sub");
  EXPECT_THROW(terrain2::assemble::resolve_path((dir / "loop1").string()), core::RuntimeError);
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(terrain2::assemble::resolve_path("real"), real + "/real");
  EXPECT_EQ(terrain2::assemble::resolve_path(""), real);
  fs::current_path(here);
  fs::remove_all(dir);
}

TEST(AnalyzeDirectory, OneThreadAndManyGiveTheSameMap) {
  const fs::path dir = fs::temp_directory_path() / ("t2driver_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "pkg");
  for (int i = 0; i < 40; ++i) {
    std::ofstream f(dir / "pkg" / ("m" + std::to_string(i) + ".py"));
    f << "from pkg.m" << (i + 1) % 40 << " import f" << (i + 1) % 40 << ", K" << (i + 1) % 40 << "\n"
      << "import os\n\nLIMIT = " << i << "\n\n"
      << "class K" << i << "(K" << (i + 1) % 40 << "):\n    def run(self):\n        return f" << (i + 1) % 40
      << "(LIMIT) + os.getpid()\n\n"
      << "def f" << i << "(n):\n    k = K" << i << "()\n    k.run()\n    handler = f" << i
      << "\n    return helper(n)\n";
  }
  const Json one = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, {}, 1);
  const Json many = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, {}, 6);
  fs::remove_all(dir);
  EXPECT_EQ(one["files"].size(), 40u);
  EXPECT_FALSE(one["edges"].empty());
  EXPECT_FALSE(one["references"].empty());
  EXPECT_FALSE(one["inheritance"].empty());
  EXPECT_FALSE(one["external_calls"].empty());
  EXPECT_EQ(core::dumps(one, core::DumpOptions::compact(true)), core::dumps(many, core::DumpOptions::compact(true)));
}

TEST(AnalyzeDirectory, PackedRowsAndFreedTablesGiveThePlainMapsText) {
  // Pairs called many times with the same and with escaping argument texts,
  // a pair met again in a later file, contested names and external calls.
  const fs::path dir = fs::temp_directory_path() / ("t2packed_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "pkg");
  for (int i = 0; i < 12; ++i) {
    std::ofstream f(dir / "pkg" / ("m" + std::to_string(i) + ".py"));
    f << "from pkg.m" << (i + 1) % 12 << " import f" << (i + 1) % 12 << "\nimport os\n\n"
      << "def dup(x):\n    return x\n\n"
      << "class K" << i << ":\n    def run(self, a):\n        self.run('caf\xc3\xa9 \"q\"\\n')\n"
      << "        self.run('caf\xc3\xa9 \"q\"\\n')\n        return os.path.join(a, 'b')\n\n"
      << "def f" << i << "(n):\n    k = K" << i << "()\n    k.run(n)\n    k.run(n)\n    k.run(n, key=[1, 2])\n"
      << "    f" << (i + 1) % 12 << "(n)\n    f" << (i + 1) % 12 << "('\xe2\x82\xac')\n    undefined_here(n)\n    handler = f" << (i + 1) % 12 << "\n"
      << "    return dup(f" << (i + 1) % 12 << "(n))\n";
  }
  std::ofstream(dir / "pkg" / "w.js") << "function g(a) { return h(a, 'x'); }\nfunction h(a, b) { return g(a) + g(b); }\n";
  const Json plain = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, {}, 4);
  terrain2::assemble::DriverHooks written;
  written.document_holds_packed = true;
  terrain2::assemble::DriverHooks rows = written;
  rows.pack_sections = true;
  const Json packed_one = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, written, 1);
  const Json packed_many = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, written, 6);
  const Json as_rows = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, rows, 6);
  fs::remove_all(dir);
  std::size_t sites = 0;
  for (const Json& e : plain["edges"]) sites += e["sites"].size();
  ASSERT_GT(sites, plain["edges"].size());  // some pair has several sites
  ASSERT_FALSE(plain["references"].empty());
  EXPECT_TRUE(core::is_packed(packed_many.at("edges").at(0)));
  EXPECT_TRUE(core::is_packed(packed_many.at("references").at(0)));
  for (const core::DumpOptions& opt : {core::DumpOptions::compact(true), core::DumpOptions::indented(2, true)}) {
    const std::string want = core::dumps(plain, opt);
    EXPECT_EQ(core::dumps(packed_one, opt), want);
    EXPECT_EQ(core::dumps(packed_many, opt), want);
    EXPECT_EQ(core::dumps(as_rows, opt), want);
  }
}

// A record given twice (a transform may do that) makes the same pairs in two
// records: in the packed document as in the plain one, each such pair keeps
// its first place among the edges and takes the later record's sites.
TEST(AnalyzeDirectory, APairMadeAgainByALaterRecordKeepsItsPlaceAndTakesTheLaterSites) {
  const fs::path dir = fs::temp_directory_path() / ("t2again_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "a.py") << "def f():\n    return g()\n\ndef g():\n    return h()\n\ndef h():\n    return 1\n";
  std::ofstream(dir / "b.py") << "def k():\n    return k()\n";
  terrain2::assemble::DriverHooks plain_hooks;
  plain_hooks.pre_edge_transform = [](Json& results) {
    Json again = results.at(0);
    Json kept = Json::array();  // the later copy calls g from f alone, on other lines
    for (Json& call : again.at("calls"))
      if (call.at("callee") == "g") {
        call["line"] = call.at("line").get<std::int64_t>() + 40;
        kept.push_back(call);
      }
    again["calls"] = kept;
    results.push_back(again);
  };
  terrain2::assemble::DriverHooks packed_hooks = plain_hooks;
  packed_hooks.document_holds_packed = true;
  terrain2::assemble::DriverHooks rows_hooks = packed_hooks;
  rows_hooks.pack_sections = true;
  const Json plain = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, plain_hooks, 1);
  const Json packed = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, packed_hooks, 3);
  const Json rows = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, rows_hooks, 3);
  fs::remove_all(dir);
  const std::string edges = core::dumps(plain.at("edges"), core::DumpOptions::compact(true));
  EXPECT_EQ(edges,
            "[{\"caller\":\"a.py::f#Function\",\"callee\":\"a.py::g#Function\",\"sites\":[{\"line\":42,\"indent\":4}]},"
            "{\"caller\":\"a.py::g#Function\",\"callee\":\"a.py::h#Function\",\"sites\":[{\"line\":5,\"indent\":4}]},"
            "{\"caller\":\"b.py::k#Function\",\"callee\":\"b.py::k#Function\",\"sites\":[{\"line\":2,\"indent\":4}]}]");
  EXPECT_EQ(core::dumps(packed.at("edges"), core::DumpOptions::compact(true)), edges);
  EXPECT_EQ(core::dumps(rows.at("edges"), core::DumpOptions::compact(true)), edges);
  const std::string want = core::dumps(plain, core::DumpOptions::compact(true));
  EXPECT_EQ(core::dumps(packed, core::DumpOptions::compact(true)), want);
  EXPECT_EQ(core::dumps(rows, core::DumpOptions::compact(true)), want);
}

// A packed document holds its records' imports packed once the records are
// resolved; its library tally and its files read as the plain document's:
// resolved, outside and unresolved local imports, in Python and JavaScript.
TEST(AnalyzeDirectory, APackedDocumentsImportsGiveThePlainTallyAndFiles) {
  const fs::path dir = fs::temp_directory_path() / ("t2imports_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "pkg");
  std::ofstream(dir / "pkg" / "a.py") << "import os\nimport requests\nfrom . import missing\nfrom pkg import b\n\ndef f():\n    return b.g()\n";
  std::ofstream(dir / "pkg" / "b.py") << "import numpy as np\n\ndef g():\n    return np.zeros(3)\n";
  std::ofstream(dir / "pkg" / "c.js") << "const x = require('./gone');\nconst y = require('lodash');\nfunction h() { return y.map([], x); }\n";
  const Json plain = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, {}, 2);
  terrain2::assemble::DriverHooks packed_hooks;
  packed_hooks.document_holds_packed = true;
  const Json packed = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, packed_hooks, 2);
  fs::remove_all(dir);
  const Json& tally = plain.at("third_party");
  const std::string text = core::dumps(tally, core::DumpOptions::compact(true));
  for (const char* name : {"requests", "numpy", "lodash", "from . import missing", "./gone"})
    EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;
  EXPECT_EQ(core::dumps(packed.at("third_party"), core::DumpOptions::compact(true)), text);
  for (const Json& r : packed.at("files")) EXPECT_TRUE(core::is_packed(r.at("imports"))) << r.at("path");
  EXPECT_EQ(core::dumps(packed, core::DumpOptions::compact(true)), core::dumps(plain, core::DumpOptions::compact(true)));
}

// The cross-file tables of a packed document read each record's structure
// while the record holds it packed: classes with bases, a subclass's call
// to an inherited method and C++ members defined out of line resolve as in
// the plain map.
TEST(AnalyzeDirectory, ThePackedDocumentsTablesReadPackedStructuresAsPlainOnes) {
  const fs::path dir = fs::temp_directory_path() / ("t2tables_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::pair<const char*, const char*> files[] = {
      {"base.py", "class Base:\n    def run(self):\n        return 1\n"},
      {"kid.py", "from base import Base\n\nclass Kid(Base):\n    def go(self):\n        return self.run()\n"},
      {"shape.h", "class Shape {\n public:\n  void grow(int by);\n  int area();\n};\n"},
      {"shape.cpp", "#include \"shape.h\"\nvoid Shape::grow(int by) { area(); }\nint Shape::area() { return 1; }\n"},
      {"use.cpp", "#include \"shape.h\"\nvoid use() { Shape s; s.grow(2); }\n"},
  };
  for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
  const Json plain = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, {}, 1);
  terrain2::assemble::DriverHooks packed;
  packed.document_holds_packed = true;
  terrain2::assemble::DriverHooks rows = packed;
  rows.pack_sections = true;
  const Json packed_doc = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, packed, 3);
  const Json rows_doc = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, rows, 3);
  fs::remove_all(dir);
  ASSERT_FALSE(plain["inheritance"].empty());
  const std::string edges = core::dumps(plain["edges"], core::DumpOptions::compact(true));
  EXPECT_NE(edges.find("\"callee\":\"base.py::Base#Class.run#Method\""), std::string::npos) << edges;
  EXPECT_NE(edges.find("\"callee\":\"shape.cpp::Shape::area#Method0\""), std::string::npos) << edges;
  const std::string want = core::dumps(plain, core::DumpOptions::compact(true));
  EXPECT_EQ(core::dumps(packed_doc, core::DumpOptions::compact(true)), want);
  EXPECT_EQ(core::dumps(rows_doc, core::DumpOptions::compact(true)), want);
}

TEST(AnalyzeDirectory, APackedDocumentKeepsStructuresAndUnfoldedScopeDefinitionsPacked) {
  // Field writes of out-of-line members are filed under their class: its
  // names fold from two scopes of one file and one of another, while every
  // other scope's names are taken as the record holds them.
  const fs::path dir = fs::temp_directory_path() / ("t2folded_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "shape.h") << "class Shape {\n public:\n  int width;\n  void grow(int by);\n};\n";
  std::ofstream(dir / "shape.cpp") << "#include \"shape.h\"\nvoid Shape::grow(int by) { this->width = width + by; depth = by; }\n"
                                   << "void Shape::reset() { this->width = 0; this->area = 0; }\n";
  std::ofstream(dir / "more.cpp") << "#include \"shape.h\"\nvoid Shape::paint() { this->color = 1; this->width = 2; }\n";
  std::ofstream(dir / "m.py") << "LIMIT = 3\n\ndef run(n):\n    total = n + LIMIT\n    return total\n";
  const Json plain = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, {}, 4);
  terrain2::assemble::DriverHooks hooks;
  hooks.document_holds_packed = true;
  const Json packed = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, hooks, 4);
  fs::remove_all(dir);
  for (const core::DumpOptions& opt : {core::DumpOptions::compact(true), core::DumpOptions::indented(2, true)})
    EXPECT_EQ(core::dumps(packed, opt), core::dumps(plain, opt));
  const Json& defs = packed.at("defs");
  ASSERT_TRUE(defs.contains("shape.h::Shape#Class"));
  EXPECT_FALSE(core::is_packed(defs.at("shape.h::Shape#Class")));  // folded
  EXPECT_EQ(plain.at("defs").at("shape.h::Shape#Class").at("width").size(), 3u);
  EXPECT_TRUE(core::is_packed(defs.at("m.py::run#Function")));
  for (const Json& r : packed.at("files")) EXPECT_TRUE(core::is_packed(r.at("structure"))) << r.at("path");
  for (const Json& r : plain.at("files")) EXPECT_TRUE(r.at("structure").is_array()) << r.at("path");
}

TEST(AnalyzeDirectory, APackedStructureIsReadForItsOwnersAsThePlainOneIs) {
  // Items whose children come before their own fields, with a field no
  // pass reads: the owner of the out-of-line member's field is still found.
  const fs::path dir = fs::temp_directory_path() / ("t2owners_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "shape.h") << "class Shape {\n public:\n  int width;\n  void grow(int by);\n};\n";
  std::ofstream(dir / "shape.cpp") << "#include \"shape.h\"\nvoid Shape::grow(int by) { this->width = by; }\n";
  std::ofstream(dir / "m.py") << "class K:\n    def run(self):\n        self.n = 1\n";
  const auto reorder = [](Json& items, auto& self) -> void {
    for (Json& item : items) {
      Json moved = Json::object();
      if (item.contains("children")) moved["children"] = item["children"];
      moved["extra"] = Json{{"a", Json::array({1, "width", nullptr, 2.5})}};
      for (auto& [k, v] : item.items())
        if (k != "children") moved[k] = v;
      if (moved.contains("children")) self(moved["children"], self);
      item = std::move(moved);
    }
  };
  terrain2::assemble::DriverHooks plain_hooks;
  plain_hooks.pre_edge_transform = [&](Json& results) {
    for (Json& r : results) reorder(r["structure"], reorder);
  };
  terrain2::assemble::DriverHooks packed_hooks = plain_hooks;
  packed_hooks.document_holds_packed = true;
  const Json plain = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, plain_hooks, 2);
  const Json packed = terrain2::assemble::analyze_directory(dir.string(), std::nullopt, packed_hooks, 2);
  fs::remove_all(dir);
  EXPECT_EQ(core::dumps(packed, core::DumpOptions::compact(true)), core::dumps(plain, core::DumpOptions::compact(true)));
  EXPECT_TRUE(plain.at("defs").contains("shape.h::Shape#Class"));  // the owner was found
  EXPECT_TRUE(core::is_packed(packed.at("files").at(0).at("structure")));
}

namespace {

// A document with every kind of section: large arrays and objects (cut into
// runs), one-item and empty ones, tuples, big ints and text that escapes.
Json stream_sample() {
  Json doc = Json::object();
  doc["schema"] = 3;
  Json files = Json::array();
  for (int i = 0; i < 300; ++i)
    files.push_back(Json{{"path", "p" + std::to_string(i) + "/\xc3\xa9\"q\".py"}, {"n", i * 1.5}, {"calls", Json::array({i, nullptr})}});
  doc["files"] = std::move(files);
  doc["one"] = Json::array({Json::object()});
  doc["empty"] = Json::array();
  Json table = Json::object();
  for (int i = 0; i < 130; ++i) table["k\n" + std::to_string(i)] = Json{{"v", Json::array({i, "\xf0\x9f\x98\x80"})}};
  doc["table"] = std::move(table);
  doc["pair"] = core::make_tuple(Json::array({1, "two"}));
  doc["big"] = core::make_big_int("123456789012345678901234567890");
  doc["none"] = Json::object();
  return doc;
}

std::string streamed(const Json& doc, const core::DumpOptions& opt, unsigned threads, std::size_t* pieces = nullptr) {
  std::string out;
  std::size_t n = 0;
  terrain2::assemble::stream_document(doc, opt, threads, [&](std::string_view piece) {
    out.append(piece);
    ++n;
  });
  if (pieces) *pieces = n;
  return out;
}

}  // namespace

TEST(StreamDocument, WritesTheBytesOfDumpsOnAnyNumberOfWorkers) {
  const Json doc = stream_sample();
  for (const core::DumpOptions& opt : {core::DumpOptions::compact(true), core::DumpOptions::indented(2, true),
                                       core::DumpOptions::spaced(false), core::DumpOptions::indented(0, false)}) {
    const std::string want = core::dumps(doc, opt);
    for (unsigned threads : {1u, 2u, 8u}) {
      std::size_t pieces = 0;
      EXPECT_EQ(streamed(doc, opt, threads, &pieces), want) << threads;
      EXPECT_GT(pieces, 100u);  // handed on in runs, not as one text
    }
  }
  // Workers racing past the glue between sections.
  const std::string compact = core::dumps(doc, core::DumpOptions::compact(true));
  for (int rep = 0; rep < 20; ++rep) ASSERT_EQ(streamed(doc, core::DumpOptions::compact(true), 8), compact);
  for (const Json& v : {Json::object(), Json::array({1, 2}), Json("text"), Json{{"a", Json::array({1, 2, 3})}}})
    EXPECT_EQ(streamed(v, core::DumpOptions::indented(2, true), 4), core::dumps(v, core::DumpOptions::indented(2, true)));
}

TEST(StreamDocument, WritesSectionsHeldAsPackedRowsAsTheirPlainText) {
  const Json plain = stream_sample();
  Json doc = plain;
  for (const char* key : {"files", "one", "empty", "table", "none"}) doc[key] = core::pack_rows(doc[key]);
  for (const core::DumpOptions& opt : {core::DumpOptions::compact(true), core::DumpOptions::indented(2, true),
                                       core::DumpOptions::spaced(false), core::DumpOptions::indented(0, false)})
    for (unsigned threads : {1u, 4u}) EXPECT_EQ(streamed(doc, opt, threads), core::dumps(plain, opt)) << threads;
  Json unwritable = Json::array({1, core::make_set()});  // a set inside a row
  doc["files"] = core::pack_rows(unwritable);
  EXPECT_THROW(streamed(doc, core::DumpOptions::compact(true), 4), core::TypeError);
}

// Sections of a few items per run and of one short last run, plain and as
// packed rows: the runs' seams fall between items as the one-piece text has them.
TEST(StreamDocument, WritesSectionsOfManyItemsPerRunAsDumpsDoes) {
  for (int n : {513, 1031, 2600}) {
    Json doc = Json::object();
    Json list = Json::array(), table = Json::object();
    for (int i = 0; i < n; ++i) {
      list.push_back(Json{{"i", i}, {"s", i % 3 ? Json("x\"" + std::to_string(i)) : Json::array({i, nullptr})}});
      table["k" + std::to_string(n - i)] = i % 2 ? Json(i) : Json::object();
    }
    doc["list"] = list;
    doc["table"] = table;
    doc["tail"] = Json::array({1});
    Json rows = doc;
    rows["list"] = core::pack_rows(rows["list"]);
    rows["table"] = core::pack_rows(rows["table"]);
    for (const core::DumpOptions& opt : {core::DumpOptions::compact(true), core::DumpOptions::indented(2, true),
                                         core::DumpOptions::spaced(false)}) {
      const std::string want = core::dumps(doc, opt);
      for (unsigned threads : {1u, 3u, 8u}) {
        EXPECT_EQ(streamed(doc, opt, threads), want) << n << " items, " << threads << " threads";
        EXPECT_EQ(streamed(rows, opt, threads), want) << n << " rows, " << threads << " threads";
      }
    }
  }
}

TEST(StreamDocument, AFailingRunOrSinkFailsTheWriteAndKeepsTheOldFile) {
  Json doc = stream_sample();
  doc["files"][250]["bad"] = core::make_set();  // not serializable, deep in a late run
  EXPECT_THROW(streamed(doc, core::DumpOptions::compact(true), 4), core::TypeError);

  const fs::path dir = fs::temp_directory_path() / ("t2stream_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string target = (dir / "map.json").string();
  core::atomic_write(target, "old");
  const Json good = stream_sample();
  std::size_t handed = 0;
  EXPECT_THROW(core::atomic_write_stream(target,
                                         [&](const core::WriteSink& sink) {
                                           terrain2::assemble::stream_document(
                                               good, core::DumpOptions::compact(true), 4, [&](std::string_view p) {
                                                 if (++handed == 50) throw std::runtime_error("disk full");
                                                 sink(p);
                                               });
                                         }),
               std::runtime_error);
  EXPECT_THROW(core::atomic_write_stream(target, [&](const core::WriteSink& sink) {
    terrain2::assemble::stream_document(doc, core::DumpOptions::compact(true), 4, sink);
  }), core::TypeError);
  EXPECT_EQ(core::read_bytes(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left

  core::atomic_write_stream(target, [&](const core::WriteSink& sink) {
    terrain2::assemble::stream_document(good, core::DumpOptions::compact(true), 4, sink);
  });
  EXPECT_EQ(core::read_bytes(target), core::dumps(good, core::DumpOptions::compact(true)));
  fs::remove_all(dir);
}
