#include "terrain2/assemble/classify_pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/heap_room.h"
#include "terrain2/assemble/parallel.h"

namespace terrain2::assemble {

namespace {

// The least file (in work bytes) whose work a worker gives back as soon as
// it ends: tens of times this size, well over the cost of the release.
constexpr std::uint64_t kRoomAfterBytes = std::uint64_t{32} << 10;

}  // namespace

ClassifyPool::ClassifyPool(std::vector<std::string> paths, std::string base, unsigned threads, ClassifyFn classify)
    : paths_(std::move(paths)),
      base_(std::move(base)),
      classify_(classify),
      outcomes_(paths_.size()),
      errors_(paths_.size()),
      done_(paths_.size(), 0) {
  // Largest files first, so that no big file starts last and holds up the
  // end of the run; outcomes still land at their file's position. A file
  // with no grammar is only classified: it weighs nothing.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    struct stat st {};
    const bool analyzed = filepass::language_of_path(paths_[i]).has_value();
    const std::uint64_t bytes =
        analyzed && ::stat(paths_[i].c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    waiting_.emplace(bytes, i);
    total += bytes;
  }
  cap_ = classify_work_cap(total);
  for (unsigned t = 0; t < threads; ++t) {
    unsigned long id = 0;
    if (!start_big_stack_thread(&ClassifyPool::trampoline, this, &id)) break;  // run with those started
    threads_.push_back(static_cast<pthread_t>(id));
  }
}

ClassifyPool::~ClassifyPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (pthread_t t : threads_) pthread_join(t, nullptr);
}

filepass::ClassifyOutcome ClassifyPool::take(std::size_t i) {
  if (threads_.empty()) return classify_(paths_[i], base_);
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return done_[i] != 0; });
  if (errors_[i]) std::rethrow_exception(errors_[i]);
  return std::move(outcomes_[i]);
}

void* ClassifyPool::trampoline(void* self) {
  static_cast<ClassifyPool*>(self)->work();
  return nullptr;
}

bool ClassifyPool::next_file(std::unique_lock<std::mutex>& lock, std::size_t& file, std::uint64_t& bytes) {
  for (;;) {
    if (stop_ || waiting_.empty()) return false;
    // The largest waiting file that fits beside those in work (the
    // earliest of its size); any file when none is in work.
    auto fit = std::prev(waiting_.end());
    if (in_work_ > 0) {
      const std::uint64_t room = cap_ > in_work_ ? cap_ - in_work_ : 0;
      auto above = waiting_.upper_bound({room, 0});
      if (above == waiting_.begin()) {
        cv_.wait(lock);  // a file in work ends, or the pool stops
        continue;
      }
      fit = std::prev(above);
    }
    file = fit->second;
    bytes = fit->first;
    waiting_.erase(fit);
    in_work_ += bytes;
    return true;
  }
}

void ClassifyPool::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (std::size_t i = 0; ; ) {
    std::uint64_t bytes = 0;
    if (!next_file(lock, i, bytes)) {
      // The files' parse trees came and went on this thread's heap.
      lock.unlock();
      core::release_heap_room();
      return;
    }
    lock.unlock();
    filepass::ClassifyOutcome out;
    std::exception_ptr error;
    try {
      out = classify_(paths_[i], base_);
    } catch (...) {
      error = std::current_exception();
    }
    // A large file's parse tree and scratch are free room now; left in this
    // heap it stays resident beside every smaller file that follows.
    if (bytes >= kRoomAfterBytes) core::release_heap_room();
    lock.lock();
    outcomes_[i] = std::move(out);
    errors_[i] = error;
    done_[i] = 1;
    in_work_ -= bytes;
    cv_.notify_all();
  }
}

std::uint64_t classify_work_cap(std::uint64_t total) {
  constexpr std::uint64_t kShare = 12;  // of all the bytes with a grammar
  return total / kShare;
}

unsigned classify_workers(std::size_t files, unsigned threads) {
  return files > 1 && threads > 1 ? static_cast<unsigned>(std::min<std::size_t>(threads, files)) : 0;
}

}  // namespace terrain2::assemble
