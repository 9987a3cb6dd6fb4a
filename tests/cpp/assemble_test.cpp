// Internals of the map assembly that the host cannot reach directly: the
// parallel loop's failure rule, the keyed object builder and path resolution.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "deepcall/runner.h"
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
  EXPECT_EQ(terrain2::resolve_path((dir / "link" / "..").string()), real + "/real");
  EXPECT_EQ(terrain2::resolve_path((dir / "missing" / ".." / "x").string()), real + "/x");
  EXPECT_EQ(terrain2::resolve_path((dir / "link/").string() + "/./"), real + "/real/sub");
  EXPECT_THROW(terrain2::resolve_path((dir / "loop1").string()), core::RuntimeError);
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(terrain2::resolve_path("real"), real + "/real");
  EXPECT_EQ(terrain2::resolve_path(""), real);
  fs::current_path(here);
  fs::remove_all(dir);
}
