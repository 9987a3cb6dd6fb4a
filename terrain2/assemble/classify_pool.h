// Classifying many files on several big-stack workers while the caller
// consumes the outcomes in its own order: the parallel per-file pass of the
// directory driver, also used by the agent's reindex.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "terrain2/filepass/filepass.h"

namespace terrain2::assemble {

// The work done for one file: classify_and_analyze, or a variant of it.
using ClassifyFn = filepass::ClassifyOutcome (*)(const std::string& path, const std::string& base);

// Files are taken by whichever worker is free, largest first; each outcome
// (or what the work raised) is kept at its file's position until taken.
// With no worker started, take() classifies the file itself.
class ClassifyPool {
 public:
  ClassifyPool(std::vector<std::string> paths, std::string base, unsigned threads, ClassifyFn classify);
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

  const std::vector<std::string> paths_;
  const std::string base_;
  const ClassifyFn classify_;
  std::vector<filepass::ClassifyOutcome> outcomes_;
  std::vector<std::exception_ptr> errors_;
  std::vector<char> done_;
  std::vector<std::size_t> order_;
  std::vector<pthread_t> threads_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// How many workers a pool over `files` files should start with `threads`
// CPUs: none for one file or one CPU (the caller's thread is enough).
unsigned classify_workers(std::size_t files, unsigned threads);

}  // namespace terrain2::assemble
