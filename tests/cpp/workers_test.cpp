// The standing pool's calls: every index once, the lowest failure raised,
// no wait for a helper that is busy elsewhere or was never started.
#include "core/workers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Shape {
  std::size_t n;
  unsigned threads;
};

// How many times each index was called.
std::vector<int> calls_of(std::size_t n, unsigned threads) {
  std::vector<std::atomic<int>> seen(n);
  core::run_pooled(n, threads, [&](std::size_t i) { seen[i].fetch_add(1); });
  std::vector<int> out;
  for (auto& s : seen) out.push_back(s.load());
  return out;
}

}  // namespace

TEST(Pooled, CallsEveryIndexOnceAndNoneAfterItReturns) {
  for (const Shape s : {Shape{0, 8}, Shape{1, 8}, Shape{2, 2}, Shape{5, 1}, Shape{3, 8}, Shape{1000, 8}, Shape{64, 64}}) {
    std::vector<std::atomic<int>> seen(s.n);
    core::run_pooled(s.n, s.threads, [&](std::size_t i) { seen[i].fetch_add(1); });
    std::vector<int> right_after;
    for (auto& c : seen) right_after.push_back(c.load());
    // More jobs through the pool: a helper still holding the first one's
    // request must not call into it now.
    for (int round = 0; round < 20; ++round) calls_of(256, 8);
    for (std::size_t i = 0; i < s.n; ++i) {
      EXPECT_EQ(right_after[i], 1) << "n=" << s.n << " threads=" << s.threads << " index " << i;
      EXPECT_EQ(seen[i].load(), 1) << "n=" << s.n << " threads=" << s.threads << " index " << i << " after the call";
    }
  }
}

TEST(Pooled, RunsEveryIndexThenRaisesTheLowestFailure) {
  for (const unsigned threads : {1U, 8U}) {
    std::vector<std::atomic<int>> seen(400);
    try {
      core::run_pooled(400, threads, [&](std::size_t i) {
        seen[i].fetch_add(1);
        if (i == 37 || i == 5 || i == 399) throw std::runtime_error("failed at " + std::to_string(i));
      });
      ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "failed at 5");
    }
    for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  }
}

TEST(Pooled, NestedCallsFinish) {
  std::atomic<int> inner{0};
  core::run_pooled(16, 8, [&](std::size_t) { core::run_pooled(50, 8, [&](std::size_t) { inner.fetch_add(1); }); });
  EXPECT_EQ(inner.load(), 16 * 50);
}

TEST(Pooled, ACallEndsWhileEveryPoolThreadIsHeldElsewhere) {
  // One job holds as many pool threads as it can get until released; a
  // second call meanwhile must end on its caller's own turns.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  std::thread holder([&] {
    core::run_pooled(64, 64, [&](std::size_t) {
      holding.fetch_add(1);
      released.wait();
    });
  });
  while (holding.load() < 2) std::this_thread::yield();  // the holder and at least one pool thread
  auto second = std::async(std::launch::async, [] { return calls_of(300, 8); });
  const bool ended = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  holder.join();
  ASSERT_TRUE(ended) << "the second call waited for the held pool threads";
  for (int c : second.get()) EXPECT_EQ(c, 1);
}

TEST(Pooled, TheBuildsPoolTakesNoneOfTheHostReadsThreads) {
  // Every thread the build's pool can give is held; a host-reads call's
  // second index must still be taken by a helper while its caller holds the
  // first, and the other way round.
  for (const auto& [held, asked] : {std::pair{core::Pool::index_build, core::Pool::host_reads},
                                   std::pair{core::Pool::host_reads, core::Pool::index_build}}) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> holding{0};
    std::thread holder([&, held = held] {
      core::run_pooled(
          64, 64,
          [&](std::size_t) {
            holding.fetch_add(1);
            released.wait();
          },
          held);
    });
    while (holding.load() < 64) std::this_thread::yield();  // the holder and every thread of its pool
    // Each index waits for the other to start: whichever the caller takes
    // (a helper may take the first), the other needs a helper.
    std::atomic<int> started{0};
    std::thread::id on[2];
    core::run_pooled(
        2, 2,
        [&](std::size_t i) {
          on[i] = std::this_thread::get_id();
          started.fetch_add(1);
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        },
        asked);
    release.set_value();
    holder.join();
    EXPECT_EQ(started.load(), 2);
    EXPECT_NE(on[0], on[1]) << "no helper of its own pool took the other index";
  }
}

TEST(Pooled, CallsFromManyThreadsAtOnce) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 40; ++round)
        for (int c : calls_of(97 + round, 8))
          if (c != 1) wrong.fetch_add(1);
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Pooled, AForkedChildRunsItsOwnCalls) {
  calls_of(500, 8);  // the parent's pool is started
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (int round = 0; round < 5; ++round)
      for (int c : calls_of(500, 8)) ok = ok && c == 1;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// Waits up to 30 s for flag, so a job that never runs beside fails the test
// instead of hanging it.
bool came(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return flag.load();
}

}  // namespace

TEST(Beside, RunsOnAPoolThreadWhileTheCallerWorks) {
  for (core::Pool from : {core::Pool::index_build, core::Pool::host_reads}) {
    std::atomic<bool> ran{false};
    std::thread::id on{};
    core::Beside job([&] {
      on = std::this_thread::get_id();
      ran.store(true);
    }, from);
    EXPECT_TRUE(came(ran)) << "the job waited for the caller's wait()";
    job.wait();
    EXPECT_NE(on, std::this_thread::get_id());
  }
}

TEST(Beside, WaitRethrowsTheJobsFailureOnceAndTheDestructorWaits) {
  {
    core::Beside job([] { throw std::runtime_error("job failed"); }, core::Pool::index_build);
    EXPECT_THROW(job.wait(), std::runtime_error);
    EXPECT_NO_THROW(job.wait());  // waited already
  }
  std::atomic<bool> done{false};
  {
    core::Beside job([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done.store(true);
    }, core::Pool::index_build);
  }
  EXPECT_TRUE(done.load()) << "the destructor returned before the job ended";
  {
    core::Beside job([] { throw std::runtime_error("dropped"); }, core::Pool::index_build);
  }  // no wait(): its failure is dropped, not thrown from the destructor
}

TEST(Beside, GetsAThreadWhenEveryPoolThreadIsHeld) {
  // The build's pool is held whole by a long call, as while the build's
  // steps run: a job handed beside then must not wait for the caller.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  std::thread holder([&] {
    core::run_pooled(
        128, 128,
        [&](std::size_t) {
          holding.fetch_add(1);
          released.wait();
        },
        core::Pool::index_build);
  });
  while (holding.load() < 128) std::this_thread::yield();  // more than any test before asked for
  std::atomic<bool> ran{false};
  core::Beside job([&] { ran.store(true); }, core::Pool::index_build);
  const bool beside = came(ran);
  release.set_value();
  holder.join();
  job.wait();
  EXPECT_TRUE(beside) << "the job waited behind the held threads";
}

TEST(Beside, RunsOnTheCallerWhenWaitedForBeforeAnyThreadTookIt) {
  // Many jobs handed at once and waited for at once: each runs exactly once,
  // wherever it ran, and every one has ended when wait() returns.
  std::vector<std::atomic<int>> runs(40);
  std::vector<std::unique_ptr<core::Beside>> jobs;
  for (std::size_t i = 0; i < runs.size(); ++i)
    jobs.push_back(std::make_unique<core::Beside>([&runs, i] { runs[i].fetch_add(1); }, core::Pool::host_reads));
  for (auto& j : jobs) j->wait();
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}
