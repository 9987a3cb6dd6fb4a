/*
 * Drops shared pointers on one background thread. release_later queues a value through take, run
 * pops it and lets it go outside the lock, and drain waits on the two running counts. The mutex
 * guards the queue, the counts and the stop flag.
 */
#include "core/reaper.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace core {

namespace {

class Reaper {
 public:
  Reaper() : owner_(::getpid()) {
    try {
      thread_ = new std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // no thread: values are dropped where they are released
    }
  }

  ~Reaper() {
    // A forked child leaves the parent's thread alone: it does not exist here.
    if (thread_ == nullptr || ::getpid() != owner_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // run empties the queue before it looks at stopping_, so everything queued is gone once this
    // returns.
    thread_->join();
    delete thread_;
  }

  // False when the value must be dropped by the caller.
  bool take(std::shared_ptr<const void>& value) {
    // The process is checked before the mutex is touched, since a fork may have copied the mutex
    // while it was locked.
    if (thread_ == nullptr || ::getpid() != owner_) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
      queue_.push_back(std::move(value));
      ++queued_;
    }
    wake_.notify_all();
    return true;
  }

  void drain() {
    if (thread_ == nullptr || ::getpid() != owner_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Fixed at the start, so later values do not prolong the wait: with 5 queued and 3 freed, it
    // waits for two more.
    const unsigned long long target = queued_;
    done_.wait(lock, [&] { return freed_ >= target; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      while (!queue_.empty()) {
        std::shared_ptr<const void> value = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // Done unlocked, because a destructor may be slow or may call release_later itself, which
        // takes this mutex.
        value.reset();
        lock.lock();
        ++freed_;
        done_.notify_all();
      }
      if (stopping_) return;
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<const void>> queue_;
  unsigned long long queued_ = 0, freed_ = 0;
  bool stopping_ = false;
  // Held by pointer so a forked child can leave it undeleted; destroying a joinable std::thread
  // would terminate the process.
  std::thread* thread_ = nullptr;
};

Reaper& reaper() {
  static Reaper r;
  return r;
}

}  // namespace

void release_later(std::shared_ptr<const void> value) {
  if (!value) return;
  if (!reaper().take(value)) value.reset();
}

void drain_released() { reaper().drain(); }

}  // namespace core
