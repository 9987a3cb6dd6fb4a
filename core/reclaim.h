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

namespace core {

class Reclaimer {
 public:
  // Starts the thread; without one (the platform refused it), values are
  // freed where they are discarded.
  Reclaimer();
  // Frees what is still queued and stops; the pages go back to the system
  // once more when anything was freed since the last release was asked.
  // After finish_in_background, returns at once.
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
  // Ends the Reclaimer's use: the thread frees what is queued, makes the
  // last release and ends on its own, so the caller does not wait for it.
  // Nothing may be discarded afterwards.
  void finish_in_background();

 private:
  struct Item {
    virtual ~Item() = default;
  };
  template <class T>
  struct Holder final : Item {
    explicit Holder(T&& v) : value(std::move(v)) {}
    T value;
  };
  // What the thread shares with the caller; it outlives the Reclaimer when
  // the thread finishes in the background.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::unique_ptr<Item>> queue;
    bool trim_wanted = false;
    bool freed_since_request = false;
    bool waiting = false;
    bool stop = false;
  };

  void push(std::unique_ptr<Item> item);
  void stop();
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
  bool inline_freed_ = false;  // without a thread: freed since the last release
};

// Frees `value` on the process's own Reclaimer (made on first use, never torn
// down), for values whose owner has no run of its own: a replaced index, a
// pass's scratch tables. The value goes when this was its last reference.
// A forked child frees it at once: the thread lives in the parent only.
void release_later(std::shared_ptr<const void> value);

template <class T>
void release_later_value(T&& value) {
  release_later(std::make_shared<const std::decay_t<T>>(std::forward<T>(value)));
}

}  // namespace core
