#include "core/heap_room.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

namespace core {

namespace {

// The bounds of the mapping that holds `p`, from the process's own map;
// {0, 0} when none is found.
struct MappedSpan {
  std::uintptr_t lo = 0, hi = 0;
};

MappedSpan mapping_of(const void* p) {
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  MappedSpan found;
  std::FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return found;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::uintptr_t lo = 0, hi = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &lo, &hi) == 2 && lo <= a && a < hi) {
      found = {lo, hi};
      break;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

void release_heap_room() noexcept {
  // Under the allocator's least mapping threshold (128 KiB): every block
  // comes from the thread's heap, never from a mapping of its own.
  constexpr std::size_t kBlock = std::size_t{64} << 10;
#ifdef ORVANE_SANITIZE
  // The sanitizer's allocator keeps no per-thread heap tops and its regions
  // never end the walk: a few blocks keep the path exercised, not 64 MiB a call.
  constexpr std::size_t kMaxBlocks = 16;
#else
  constexpr std::size_t kMaxBlocks = 1024;  // a per-thread heap's whole reach (64 MiB)
#endif
  void* blocks[kMaxBlocks];
  std::size_t n = 0;
  void* first = std::malloc(kBlock);
  if (!first) return;
  blocks[n++] = first;
  // The heap as it is now: a block past its end means the free room is used
  // up and the heap grew (or the block came from elsewhere); stop there.
  const MappedSpan heap = mapping_of(first);
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (void* p = first;;) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    if (a < heap.lo || a + kBlock > heap.hi) break;
    const std::uintptr_t from = (a + page - 1) & ~(page - 1), to = (a + kBlock) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    if (n == kMaxBlocks || !(p = std::malloc(kBlock))) break;
    blocks[n++] = p;
  }
  while (n > 0) std::free(blocks[--n]);
}

void release_idle_heaps(unsigned threads) noexcept {
  std::latch done(static_cast<std::ptrdiff_t>(threads));
  std::vector<std::thread> started;
  try {
    started.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      started.emplace_back([&done] {
        release_heap_room();
        done.arrive_and_wait();  // none ends, handing its heap on, before all took one
      });
    }
  } catch (...) {
    // No room for a thread: those started do what they can.
  }
  for (std::size_t t = started.size(); t < threads; ++t) done.count_down();
  for (std::thread& t : started) t.join();
}

}  // namespace core
