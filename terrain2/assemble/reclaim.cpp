#include "terrain2/assemble/reclaim.h"

#include <malloc.h>

#include <system_error>
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

Reclaimer::Reclaimer() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Freed inline instead.
  }
}

Reclaimer::~Reclaimer() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  } else {
    ::malloc_trim(0);
  }
}

void Reclaimer::push(std::unique_ptr<Item> item) {
  if (!thread_.joinable()) return;  // freed here, as `item` goes
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // A bounded backlog: values already converted and not yet freed are
    // held twice, so a caller far ahead of the frees waits for them.
    taken_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
    queue_.push_back(std::move(item));
    wake = waiting_;
    waiting_ = false;
  }
  // Only an idle thread is woken: a busy one finds the queue on its next
  // round, so a stream of small values costs no wake-up each.
  if (wake) cv_.notify_one();
}

void Reclaimer::release_pages() {
  if (!thread_.joinable()) {
    ::malloc_trim(0);
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    trim_wanted_ = true;
    wake = waiting_;
    waiting_ = false;
  }
  if (wake) cv_.notify_one();
}

void Reclaimer::run() {
  std::vector<std::unique_ptr<Item>> batch;
  for (;;) {
    bool trim = false, stop = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      waiting_ = true;
      cv_.wait(lock, [&] { return stop_ || trim_wanted_ || !queue_.empty(); });
      waiting_ = false;
      batch.swap(queue_);
      taken_.notify_all();
      trim = trim_wanted_ || !batch.empty();
      trim_wanted_ = false;
      stop = stop_ && !trim;
    }
    if (stop) return;  // every batch was followed by a trim already
    batch.clear();
    // One trim per batch: while it runs, the next batch gathers.
    ::malloc_trim(0);
  }
}

}  // namespace terrain2::assemble
