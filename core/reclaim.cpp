#include "core/reclaim.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>
#include <system_error>

namespace core {

namespace {

// A reclaimer's thread frees while it holds this shared; a fork takes it
// whole, so no such free is under way while the child copies the heap (an
// allocator without fork handlers of its own would be copied locked, and the
// child would hang on its first allocation).
std::shared_mutex& fork_gate() {
  static auto* gate = new std::shared_mutex();  // never torn down
  return *gate;
}

void install_fork_gate() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::pthread_atfork([] { fork_gate().lock(); }, [] { fork_gate().unlock(); }, [] { fork_gate().unlock(); });
  });
}

}  // namespace

Reclaimer::Reclaimer() {
  install_fork_gate();
  try {
    thread_ = std::thread([state = state_] { run(state); });
  } catch (const std::system_error&) {
    // Freed inline instead.
  }
}

Reclaimer::~Reclaimer() {
  if (!thread_.joinable()) {
    if (inline_freed_) ::malloc_trim(0);
    return;
  }
  stop();
  thread_.join();
}

void Reclaimer::finish_in_background() {
  if (!thread_.joinable()) return;  // the destructor releases, as ever
  stop();
  thread_.detach();
}

void Reclaimer::stop() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_one();
}

void Reclaimer::push(std::unique_ptr<Item> item) {
  if (!thread_.joinable()) {
    inline_freed_ = true;
    return;  // freed here, as `item` goes
  }
  State& s = *state_;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.queue.push_back(std::move(item));
    s.freed_since_request = true;
    wake = s.waiting;
    s.waiting = false;
  }
  // Only an idle thread is woken: a busy one finds the queue on its next
  // round, so a stream of small values costs no wake-up each.
  if (wake) s.cv.notify_one();
}

void Reclaimer::release_pages() {
  if (!thread_.joinable()) {
    ::malloc_trim(0);
    inline_freed_ = false;
    return;
  }
  State& s = *state_;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.trim_wanted = true;
    s.freed_since_request = false;
    wake = s.waiting;
    s.waiting = false;
  }
  if (wake) s.cv.notify_one();
}

void Reclaimer::run(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::vector<std::unique_ptr<Item>> batch;
  for (;;) {
    bool trim = false, stop = false;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.waiting = true;
      s.cv.wait(lock, [&] { return s.stop || s.trim_wanted || !s.queue.empty(); });
      s.waiting = false;
      batch.swap(s.queue);
      stop = s.stop;
      // The last round (nothing is discarded after the stop) also hands
      // back what was freed since the last request.
      trim = s.trim_wanted || (stop && s.freed_since_request);
      s.trim_wanted = false;
    }
    {
      std::shared_lock<std::shared_mutex> gate(fork_gate());
      batch.clear();
      if (trim) ::malloc_trim(0);
    }
    if (stop) return;
  }
}

void release_later(std::shared_ptr<const void> value) {
  static const pid_t owner = ::getpid();
  static auto* shared = new Reclaimer();  // never torn down
  if (value && ::getpid() == owner) shared->discard(std::move(value));
}

}  // namespace core
