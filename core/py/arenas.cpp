#include "core/py/arenas.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace core::py {

namespace {

// Arenas are cut from chunks of this size at this alignment, which the
// kernel may back with one huge page each.
constexpr std::size_t kChunk = std::size_t{2} << 20;

std::size_t page_size() {
  static const std::size_t size = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

// Writes every page from this process's own addresses: on some virtual
// machines a page's first write from user space costs a trap even after the
// kernel populated it, so it is paid here and not by whoever fills the page.
void touch(void* p, std::size_t size) {
  volatile char* c = static_cast<volatile char*>(p);
  for (std::size_t i = 0, step = page_size(); i < size; i += step) c[i] = 0;
}

void* populated_arena(void*, size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  touch(p, size);
  return p;
}

// A chunk of kChunk bytes at a kChunk boundary, asked for huge pages and
// written through, or null.
void* huge_chunk() {
  void* raw = ::mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t at = (begin + kChunk - 1) & ~(kChunk - 1);
  if (at > begin) ::munmap(raw, at - begin);
  if (begin + 2 * kChunk > at + kChunk) ::munmap(reinterpret_cast<void*>(at + kChunk), begin + kChunk - at);
  void* p = reinterpret_cast<void*>(at);
  ::madvise(p, kChunk, MADV_HUGEPAGE);  // a hint: without it the pages are small
  touch(p, kChunk);
  return p;
}

void unmap_arena(void*, void* p, size_t size) { ::munmap(p, size); }

// Whether the allocator is the interpreter's own (it lives in the object that
// defines PyObject_Malloc and takes no context): on this platform that one
// maps arenas anonymously and unmaps them, so it frees ours as its own, a
// part of a chunk as well as a whole mapping.
bool is_the_interpreters(const PyObjectArenaAllocator& a) {
  Dl_info mine{}, theirs{};
  return a.ctx == nullptr && a.alloc && a.free &&
         ::dladdr(reinterpret_cast<void*>(&PyObject_Malloc), &mine) != 0 &&
         ::dladdr(reinterpret_cast<void*>(a.free), &theirs) != 0 && mine.dli_fbase == theirs.dli_fbase;
}

}  // namespace

// Arenas of one size, populated and written before the host fills them, cut
// from huge-page chunks where the size divides one. With `most` above zero
// they are made on a thread of its own, up to `most` ahead of the host's
// demand; the size is learnt from the host's first ask, which is served
// inline, as is an ask of another size or one that finds none ready. The
// arenas a chunk gives beyond the one asked for wait in `ready`.
struct PrefaultedArenas::Ahead {
  explicit Ahead(std::size_t n) : most(n) {}
  ~Ahead() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    for (void* p : ready) ::munmap(p, size);
  }

  static void* alloc(void* ctx, size_t size) {
    Ahead& a = *static_cast<Ahead*>(ctx);
    std::unique_lock<std::mutex> lock(a.mu);
    if (a.size == 0) {
      a.size = size;
      if (a.most > 0 && !a.stop) a.start();
    }
    if (size != a.size) {
      lock.unlock();
      return populated_arena(nullptr, size);
    }
    // None ready: made here, with the lock held (the thread, if any, would
    // only add to them).
    if (a.ready.empty() && !a.make(a.ready)) return nullptr;
    void* p = a.ready.front();
    a.ready.pop_front();
    lock.unlock();
    a.cv.notify_all();
    return p;
  }

  // Adds one chunk's arenas, or one arena, to `out`. Reads only `size`,
  // which is set before the thread starts.
  bool make(std::deque<void*>& out) const {
    if (kChunk % size == 0) {
      if (char* c = static_cast<char*>(huge_chunk())) {
        for (std::size_t at = 0; at < kChunk; at += size) out.push_back(c + at);
        return true;
      }
    }
    void* p = populated_arena(nullptr, size);
    if (!p) return false;
    out.push_back(p);
    return true;
  }

  // With the mutex held.
  void start() {
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      most = 0;  // every ask served inline
    }
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || ready.size() < most; });
      if (stop) return;
      lock.unlock();
      std::deque<void*> made;
      const bool ok = make(made);
      lock.lock();
      if (!ok) return;  // no memory now: the host's asks map their own
      ready.insert(ready.end(), made.begin(), made.end());
    }
  }

  std::size_t most;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<void*> ready;
  std::size_t size = 0;
  bool stop = false;
  std::thread thread;
};

PrefaultedArenas::PrefaultedArenas() : PrefaultedArenas(0) {}

PrefaultedArenas::PrefaultedArenas(std::size_t ahead) {
  PyObject_GetArenaAllocator(&previous_);
  if (!is_the_interpreters(previous_)) return;
  ahead_ = std::make_unique<Ahead>(ahead);
  PyObjectArenaAllocator populated{ahead_.get(), &Ahead::alloc, unmap_arena};
  PyObject_SetArenaAllocator(&populated);
  swapped_ = true;
}

PrefaultedArenas::~PrefaultedArenas() {
  // The host's own allocator is back before the arenas mapped ahead go.
  if (swapped_) PyObject_SetArenaAllocator(&previous_);
  ahead_.reset();
}

}  // namespace core::py
