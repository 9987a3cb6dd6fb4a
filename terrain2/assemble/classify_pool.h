// Classifying many files on several big-stack workers while the caller
// consumes the outcomes in its own order: the parallel per-file pass of the
// directory driver, also used by the agent's reindex.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "core/reclaim.h"
#include "terrain2/filepass/filepass.h"

namespace terrain2::assemble {

// The work done for one file: classify_and_analyze, or a variant of it.
using ClassifyFn = filepass::ClassifyOutcome (*)(const std::string& path, const std::string& base);

// Files are taken by whichever worker is free, largest first; each outcome
// (or what the work raised) is kept at its file's position until taken.
// A file's work holds many times its size at once, so the files in work
// together stay within a share of all the bytes: a worker for which the
// next large file does not fit takes the smallest one left instead. With a
// reclaimer, the freed pages go back each time another share of the bytes
// is done. With no worker started, take() classifies the file itself.
class ClassifyPool {
 public:
  ClassifyPool(std::vector<std::string> paths, std::string base, unsigned threads, ClassifyFn classify,
               core::Reclaimer* reclaimer = nullptr);
  ~ClassifyPool();
  ClassifyPool(const ClassifyPool&) = delete;
  ClassifyPool& operator=(const ClassifyPool&) = delete;

  std::size_t size() const { return paths_.size(); }
  // The outcome of file i, waiting for it; what its work raised is raised
  // here. Each file is taken at most once.
  filepass::ClassifyOutcome take(std::size_t i);

 private:
  static void* trampoline(void* self);
  void work();
  // The next file for a worker (its position in order_), waiting while
  // only files too large for the bytes in work are left; npos when none is.
  std::size_t next_file();
  void file_done(std::size_t k);

  const std::vector<std::string> paths_;
  const std::string base_;
  const ClassifyFn classify_;
  std::vector<filepass::ClassifyOutcome> outcomes_;
  std::vector<std::exception_ptr> errors_;
  std::vector<char> done_;
  std::vector<std::size_t> order_;  // files by size, largest first
  std::vector<std::uint64_t> sizes_;  // by position in order_
  std::uint64_t in_work_limit_ = 0, release_every_ = 0;
  core::Reclaimer* const reclaimer_;
  std::vector<pthread_t> threads_;
  // Under mu_: the positions in order_ still to take, [front_, back_); the
  // bytes in work and done.
  std::size_t front_ = 0, back_ = 0;
  std::uint64_t in_work_ = 0, done_bytes_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;  // an outcome landed
  std::condition_variable room_;  // bytes in work went down
};

// How many workers a pool over `files` files should start with `threads`
// CPUs: none for one file or one CPU (the caller's thread is enough).
unsigned classify_workers(std::size_t files, unsigned threads);

}  // namespace terrain2::assemble
