// Freeing large values off the caller's thread. A whole map's records are
// millions of small allocations: freeing them costs the thread that
// converts or builds the next part, and the freed pages stay with the
// process until the allocator is asked to hand them back, which walks the
// whole heap. A Reclaimer does both on a thread of its own.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

class Reclaimer {
 public:
  // Starts the thread; without one (the platform refused it), values are
  // freed where they are discarded.
  Reclaimer();
  // Frees what is still queued, hands the pages back, and stops.
  ~Reclaimer();
  Reclaimer(const Reclaimer&) = delete;
  Reclaimer& operator=(const Reclaimer&) = delete;

  // Takes `value` over and frees it on the thread; after each batch of
  // frees the freed pages go back to the system.
  template <class T>
  void discard(T&& value) {
    push(std::make_unique<Holder<std::decay_t<T>>>(std::forward<T>(value)));
  }
  // Asks for the freed pages to be handed back once more (after frees done
  // elsewhere).
  void release_pages();

 private:
  struct Item {
    virtual ~Item() = default;
  };
  template <class T>
  struct Holder final : Item {
    explicit Holder(T&& v) : value(std::move(v)) {}
    T value;
  };

  void push(std::unique_ptr<Item> item);
  void run();

  std::mutex mu_;
  static constexpr std::size_t kMaxQueued = 4096;
  std::condition_variable cv_, taken_;
  std::vector<std::unique_ptr<Item>> queue_;
  bool trim_wanted_ = false;
  bool waiting_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace terrain2::assemble
