/*
 * Checks that values handed over for release are freed on another thread, or at once in a forked
 * child. Each test hands values over, drains where a reaper thread runs, and then reads what the
 * Marker's destructor noted.
 */
#include "core/reaper.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Notes where and whether it was freed.
struct Marker {
  Marker(std::atomic<bool>* f, std::thread::id* on) : freed(f), freed_on(on) {}
  Marker(const Marker&) = delete;
  std::atomic<bool>* freed;
  std::thread::id* freed_on;
  ~Marker() {
    *freed_on = std::this_thread::get_id();
    freed->store(true);
  }
};

TEST(Reaper, FreesTheLastReferenceOnItsOwnThread) {
  std::atomic<bool> freed{false};
  std::thread::id on;
  core::release_later(std::make_shared<const Marker>(&freed, &on));
  core::drain_released();
  EXPECT_TRUE(freed.load());
  EXPECT_NE(on, std::this_thread::get_id());
}

TEST(Reaper, AValueStillHeldElsewhereLivesOn) {
  std::atomic<bool> freed{false};
  std::thread::id on;
  auto kept = std::make_shared<const Marker>(&freed, &on);
  core::release_later(kept);
  core::drain_released();
  // Draining drops only the reaper's reference; the last owner frees the value on its own thread.
  EXPECT_FALSE(freed.load());
  kept.reset();
  EXPECT_TRUE(freed.load());
  EXPECT_EQ(on, std::this_thread::get_id());
}

TEST(Reaper, MovedValuesAndEmptyPointersAreTaken) {
  std::vector<int> big(1 << 16, 7);
  core::release_later_value(std::move(big));
  core::release_later(nullptr);
  core::drain_released();
  SUCCEED();
}

TEST(Reaper, AForkedChildFreesAtOnce) {
  core::drain_released();  // the parent's reaper is running
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<bool> freed{false};
    std::thread::id on;
    // Fork copies only the calling thread, so no reaper runs here and the free must happen before
    // this call returns.
    core::release_later(std::make_shared<const Marker>(&freed, &on));
    ::_exit(freed.load() && on == std::this_thread::get_id() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
