#include "terrain2/assemble/classify_pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "terrain2/assemble/parallel.h"

namespace terrain2::assemble {

ClassifyPool::ClassifyPool(std::vector<std::string> paths, std::string base, unsigned threads, ClassifyFn classify)
    : paths_(std::move(paths)),
      base_(std::move(base)),
      classify_(classify),
      outcomes_(paths_.size()),
      errors_(paths_.size()),
      done_(paths_.size(), 0) {
  // Largest files first, so that no big file starts last and holds up the
  // end of the run; outcomes still land at their file's position.
  std::vector<std::pair<off_t, std::size_t>> sized;
  sized.reserve(paths_.size());
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    struct stat st {};
    sized.emplace_back(::stat(paths_[i].c_str(), &st) == 0 ? st.st_size : 0, i);
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  order_.reserve(sized.size());
  for (const auto& s : sized) order_.push_back(s.second);
  for (unsigned t = 0; t < threads; ++t) {
    unsigned long id = 0;
    if (!start_big_stack_thread(&ClassifyPool::trampoline, this, &id)) break;  // run with those started
    threads_.push_back(static_cast<pthread_t>(id));
  }
}

ClassifyPool::~ClassifyPool() {
  stop_ = true;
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

void ClassifyPool::work() {
  for (;;) {
    if (stop_) return;
    const std::size_t k = next_.fetch_add(1);
    if (k >= order_.size()) return;
    const std::size_t i = order_[k];
    filepass::ClassifyOutcome out;
    std::exception_ptr error;
    try {
      out = classify_(paths_[i], base_);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      outcomes_[i] = std::move(out);
      errors_[i] = error;
      done_[i] = 1;
    }
    cv_.notify_all();
  }
}

unsigned classify_workers(std::size_t files, unsigned threads) {
  return files > 1 && threads > 1 ? static_cast<unsigned>(std::min<std::size_t>(threads, files)) : 0;
}

}  // namespace terrain2::assemble
