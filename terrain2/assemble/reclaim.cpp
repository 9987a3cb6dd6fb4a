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
  if (!thread_.joinable()) {
    if (freed_since_trim_) ::malloc_trim(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void Reclaimer::push(std::unique_ptr<Item> item) {
  if (!thread_.joinable()) {
    freed_since_trim_ = true;
    return;  // freed here, as `item` goes
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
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
    freed_since_trim_ = false;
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
      trim = trim_wanted_;
      trim_wanted_ = false;
      stop = stop_;
    }
    if (!batch.empty()) {
      batch.clear();
      freed_since_trim_ = true;
    }
    // The last round (nothing is discarded after the stop) hands back what
    // was freed since the last release.
    if (stop) {
      if (freed_since_trim_ || trim) ::malloc_trim(0);
      return;
    }
    if (trim) {
      ::malloc_trim(0);
      freed_since_trim_ = false;
    }
  }
}

}  // namespace terrain2::assemble
