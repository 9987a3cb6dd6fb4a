/*
 * Checks that a job handed to run_deep runs on a thread with a large stack and that its result or
 * exception gets back to the caller. A nested call stays on the same worker, and a refused stack
 * size makes the job run on the calling thread. There, a depth guard has to turn too deep a
 * recursion into an exception.
 */
#include "deepcall/runner.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/depth.h"
#include "core/errors.h"

namespace {

// Returns 0 if the attributes can't be read, which then fails the size check instead of passing
// unseen.
std::size_t stack_size_of_this_thread() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// A guarded recursive walk with a sizeable frame, like a tree walk's.
int walk(int n) {
  core::DepthGuard guard(1 << 30);  // only the stack check may stop it
  // volatile keeps the write and its buffer in every frame; at 512 bytes, 200000 calls need about
  // 102 MB.
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  // The frame at n = 0 holds 0, so walk(n) returns n.
  return n == 0 ? frame[0] : 1 + walk(n - 1);
}

}  // namespace

TEST(DeepCall, RunsOnABigStackWorker) {
  ASSERT_FALSE(deepcall::on_worker());
  const pthread_t caller = pthread_self();
  bool other_thread = false;
  std::size_t size = 0;
  bool marked = false;
  deepcall::run_deep([&] {
    other_thread = !pthread_equal(pthread_self(), caller);
    size = stack_size_of_this_thread();
    marked = deepcall::on_worker();
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(size, deepcall::kStackBytes);
  EXPECT_TRUE(marked);
  EXPECT_FALSE(deepcall::on_worker());
}

TEST(DeepCall, NestedCallsRunInlineOnTheWorker) {
  pthread_t outer{}, inner{};
  deepcall::run_deep([&] {
    outer = pthread_self();
    deepcall::run_deep([&] { inner = pthread_self(); });
  });
  EXPECT_TRUE(pthread_equal(outer, inner));
  EXPECT_FALSE(pthread_equal(outer, pthread_self()));
}

// Covers a plain value, a move-only value and a reference, which must come back as the same object
// and not as a copy.
TEST(DeepCall, ResultsComeBack) {
  EXPECT_EQ(deepcall::run_deep([] { return std::string("done"); }), "done");
  auto moved = deepcall::run_deep([] { return std::make_unique<int>(7); });
  EXPECT_EQ(*moved, 7);
  int target = 1;
  int& ref = deepcall::run_deep([&]() -> int& { return target; });
  EXPECT_EQ(&ref, &target);
}

TEST(DeepCall, ExceptionsAreCarriedBack) {
  EXPECT_THROW(deepcall::run_deep([] { throw core::ValueError("bad"); }), core::ValueError);
  try {
    // The explicit int return type takes the value-returning path, where no value is ever
    // produced.
    deepcall::run_deep([]() -> int { throw std::out_of_range("range"); });
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "range");
  }
}

TEST(DeepCall, RefusedStackSizeRunsInline) {
  // Below the platform minimum: the size is refused and the job runs here.
  pthread_t ran{};
  deepcall::run_with_stack(1, [&] { ran = pthread_self(); });
  EXPECT_TRUE(pthread_equal(ran, pthread_self()));
  EXPECT_FALSE(deepcall::on_worker());
}

TEST(DeepCall, DeepWalkInlineRaisesRecursionErrorInsteadOfCrashing) {
  // ~100 MB of frames: far beyond the caller's stack.
  EXPECT_THROW(deepcall::run_with_stack(1, [] { walk(200000); }), core::RecursionError);
  // The same walk fits on a worker's stack.
  EXPECT_EQ(deepcall::run_deep([] { return walk(200000); }), 200000);
}
