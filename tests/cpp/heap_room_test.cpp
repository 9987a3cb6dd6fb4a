// Free room of the threads' heaps given back to the system: a thread's own
// heap, and the heaps that ended threads left.
#include "core/heap_room.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  const int read = f ? std::fscanf(f, "%lu %lu", &size, &resident) : 0;
  if (f) std::fclose(f);
  return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Keeps the compiler from leaving out an allocation nothing reads; one per
// thread, since several threads leave room at once.
thread_local void* volatile sink = nullptr;

// The allocator's trim threshold raised well past the room the tests leave,
// as a run's large freed buffers leave it: a mapped block freed once.
void raise_trim_threshold() {
  sink = std::malloc(24 * kMiB);
  std::memset(sink, 1, 4096);
  std::free(sink);
}

// `room` bytes built in blocks below the mapping threshold and freed again:
// free room at the top of the calling thread's heap.
void leave_room(std::size_t room) {
  std::vector<void*> blocks;
  for (std::size_t at = 0; at < room; at += 60 << 10) {
    sink = std::malloc(60 << 10);
    std::memset(sink, 7, 60 << 10);
    blocks.push_back(static_cast<void*>(sink));
  }
  while (!blocks.empty()) {
    std::free(blocks.back());
    blocks.pop_back();
  }
}

// Room figures are the allocator's own: a sanitizer's allocator keeps none.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif
#else
constexpr bool kPlainAllocator = true;
#endif

}  // namespace

TEST(HeapRoom, AThreadsFreeRoomGoesBackAndWhatItHoldsStaysIntact) {
  raise_trim_threshold();
  std::size_t kept = 0, released = 0;
  bool intact = true;
  std::thread([&] {
    // A live block below the room, written before and read after.
    std::vector<unsigned char> live(200 << 10, 0x5a);
    leave_room(12 * kMiB);
    kept = resident_bytes();
    core::release_heap_room();
    released = resident_bytes();
    for (unsigned char c : live) intact = intact && c == 0x5a;
    // The heap still serves its room.
    leave_room(12 * kMiB);
  }).join();
  EXPECT_TRUE(intact);
  if (!kPlainAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps no heap room";
  EXPECT_GE(kept, released + 8 * kMiB);
}

TEST(HeapRoom, TheHeapsOfEndedThreadsGiveTheirRoomBack) {
  raise_trim_threshold();
  // Each thread leaves its heap's room behind as it ends; none ends before
  // all have made theirs, so that each had a heap of its own.
  constexpr int kWorkers = 3;
  std::latch made(kWorkers);
  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t)
    workers.emplace_back([&made] {
      leave_room(8 * kMiB);
      made.arrive_and_wait();
    });
  for (std::thread& w : workers) w.join();
  const std::size_t kept = resident_bytes();
  core::release_idle_heaps(2 * std::thread::hardware_concurrency() + 3);
  const std::size_t released = resident_bytes();
  if (!kPlainAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps no heap room";
  EXPECT_GE(kept, released + 16 * kMiB);
}

TEST(HeapRoom, NothingToGiveBackAndNoThreadsAreHarmless) {
  core::release_idle_heaps(0);
  std::thread([] { core::release_heap_room(); }).join();
  core::release_heap_room();  // the main heap, with whatever it holds
  sink = std::malloc(100);
  ASSERT_NE(sink, nullptr);
  std::free(sink);
}
