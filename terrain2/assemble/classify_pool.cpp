#include "terrain2/assemble/classify_pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "terrain2/assemble/parallel.h"

namespace terrain2::assemble {

namespace {

// The bytes in work at once: this share of all the files' bytes, or the
// largest file alone.
constexpr std::uint64_t kInWorkShare = 12;
// Pages go back each time this share of the bytes is done.
constexpr std::uint64_t kReleaseShare = 8;

}  // namespace

ClassifyPool::ClassifyPool(std::vector<std::string> paths, std::string base, unsigned threads, ClassifyFn classify,
                           core::Reclaimer* reclaimer)
    : paths_(std::move(paths)),
      base_(std::move(base)),
      classify_(classify),
      outcomes_(paths_.size()),
      errors_(paths_.size()),
      done_(paths_.size(), 0),
      reclaimer_(reclaimer) {
  // Largest files first, so that no big file starts last and holds up the
  // end of the run; outcomes still land at their file's position.
  std::vector<std::pair<off_t, std::size_t>> sized;
  sized.reserve(paths_.size());
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    // Files with no grammar are done at once: they weigh nothing.
    struct stat st {};
    const bool code = filepass::language_of_path(paths_[i]).has_value();
    sized.emplace_back(code && ::stat(paths_[i].c_str(), &st) == 0 ? st.st_size : 0, i);
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  order_.reserve(sized.size());
  sizes_.reserve(sized.size());
  std::uint64_t total = 0;
  for (const auto& s : sized) {
    order_.push_back(s.second);
    sizes_.push_back(static_cast<std::uint64_t>(std::max<off_t>(s.first, 0)));
    total += sizes_.back();
  }
  back_ = order_.size();
  in_work_limit_ = std::max<std::uint64_t>(sizes_.empty() ? 0 : sizes_.front(), total / kInWorkShare);
  release_every_ = std::max<std::uint64_t>(1, total / kReleaseShare);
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
  room_.notify_all();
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

std::size_t ClassifyPool::next_file() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stop_ || front_ == back_) return static_cast<std::size_t>(-1);
    if (in_work_ == 0 || in_work_ + sizes_[front_] <= in_work_limit_) {
      in_work_ += sizes_[front_];
      return front_++;
    }
    // The smallest file left, unless only the large one is.
    if (back_ - front_ > 1) {
      in_work_ += sizes_[back_ - 1];
      return --back_;
    }
    room_.wait(lock);
  }
}

void ClassifyPool::file_done(std::size_t k) {
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    in_work_ -= sizes_[k];
    release = done_bytes_ / release_every_ != (done_bytes_ + sizes_[k]) / release_every_;
    done_bytes_ += sizes_[k];
  }
  room_.notify_all();
  if (release && reclaimer_) reclaimer_->release_pages();
}

void ClassifyPool::work() {
  for (;;) {
    const std::size_t k = next_file();
    if (k == static_cast<std::size_t>(-1)) return;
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
    file_done(k);
  }
}

unsigned classify_workers(std::size_t files, unsigned threads) {
  return files > 1 && threads > 1 ? static_cast<unsigned>(std::min<std::size_t>(threads, files)) : 0;
}

}  // namespace terrain2::assemble
