#include "core/py/arenas.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace core::py {

namespace {

void* populated_arena(void*, size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmap_arena(void*, void* p, size_t size) { ::munmap(p, size); }

// Whether the allocator is the interpreter's own (it lives in the object that
// defines PyObject_Malloc and takes no context): on this platform that one
// maps arenas anonymously and unmaps them, so it frees ours as its own.
bool is_the_interpreters(const PyObjectArenaAllocator& a) {
  Dl_info mine{}, theirs{};
  return a.ctx == nullptr && a.alloc && a.free &&
         ::dladdr(reinterpret_cast<void*>(&PyObject_Malloc), &mine) != 0 &&
         ::dladdr(reinterpret_cast<void*>(a.free), &theirs) != 0 && mine.dli_fbase == theirs.dli_fbase;
}

}  // namespace

// Arenas of one size mapped and populated on a thread of its own, a few
// ahead of the host's demand. The size is learnt from the host's first ask,
// which is served inline; an ask of another size is served inline too.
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
    {
      std::unique_lock<std::mutex> lock(a.mu);
      if (a.size == 0 && !a.stop) {
        a.size = size;
        a.start();
      } else if (size == a.size && !a.ready.empty()) {
        void* p = a.ready.front();
        a.ready.pop_front();
        lock.unlock();
        a.cv.notify_all();
        return p;
      }
    }
    a.cv.notify_all();
    return populated_arena(nullptr, size);
  }

  // With the mutex held.
  void start() {
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      stop = true;  // every ask served inline
    }
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || ready.size() < most; });
      if (stop) return;
      lock.unlock();
      void* p = populated_arena(nullptr, size);
      lock.lock();
      if (!p) return;  // no memory now: the host's asks map their own
      ready.push_back(p);
    }
  }

  const std::size_t most;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<void*> ready;
  std::size_t size = 0;
  bool stop = false;
  std::thread thread;
};

PrefaultedArenas::PrefaultedArenas() {
  PyObject_GetArenaAllocator(&previous_);
  if (!is_the_interpreters(previous_)) return;
  PyObjectArenaAllocator populated{nullptr, populated_arena, unmap_arena};
  PyObject_SetArenaAllocator(&populated);
  swapped_ = true;
}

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
