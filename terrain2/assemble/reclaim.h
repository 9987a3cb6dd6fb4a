// Freeing large values off the caller's thread. A whole map's records are
// millions of small allocations: freeing them costs the thread that
// converts or builds the next part. A Reclaimer frees them on a thread of
// its own, and hands the freed pages back to the system only when asked:
// that walks the whole heap, so it is done a fixed number of times a run,
// never once per value or batch.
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
  // Frees what is still queued and stops; the pages go back to the system
  // once more when anything was freed since the last release.
  ~Reclaimer();
  Reclaimer(const Reclaimer&) = delete;
  Reclaimer& operator=(const Reclaimer&) = delete;

  // Takes `value` over and frees it on the thread. Never waits: the queue
  // holds only the values' roots, so a caller far ahead costs no memory.
  template <class T>
  void discard(T&& value) {
    push(std::make_unique<Holder<std::decay_t<T>>>(std::forward<T>(value)));
  }
  // Asks for the freed pages to be handed back once the values discarded so
  // far are freed (requests that meet on the thread are served once).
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
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Item>> queue_;
  bool trim_wanted_ = false;
  bool freed_since_trim_ = false;  // thread side
  bool waiting_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace terrain2::assemble
