// Text written from its start on by other threads while one thread reads
// it: the bytes arrived so far are final, and the reader learns at the end
// whether they are the whole text or the writing failed.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace core {

class ArrivingText {
 public:
  enum State { kArriving, kComplete, kFailed };

  // The first `ready` bytes are final (they were written before: release).
  void arrive(std::size_t ready) { ready_.store(ready, std::memory_order_release); }
  // The text is the first `size` bytes, all final.
  void complete(std::size_t size) {
    ready_.store(size, std::memory_order_release);
    state_.store(kComplete, std::memory_order_release);
  }
  // No more bytes come, and those that came are not to be used.
  void fail() { state_.store(kFailed, std::memory_order_release); }

  State state() const { return state_.load(std::memory_order_acquire); }
  std::size_t ready() const { return ready_.load(std::memory_order_acquire); }

  // Waits until more than `have` bytes are final or the writing is over
  // (complete or failed), or until `stop` says to give up (spinning a
  // little, then napping: the bytes come a chunk at a time).
  template <class Stop>
  State wait_beyond(std::size_t have, std::size_t& ready, Stop&& stop) const {
    for (unsigned polls = 0;; ++polls) {
      // The state first: a completed text's every byte is ready then.
      const State s = state();
      ready = this->ready();
      if (s != kArriving || ready > have || stop()) return s;
      if (polls >= 64) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

 private:
  std::atomic<std::size_t> ready_{0};
  std::atomic<State> state_{kArriving};
};

}  // namespace core
