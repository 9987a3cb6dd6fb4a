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
#include <set>
#include <string>
#include <vector>

#include "terrain2/filepass/filepass.h"

namespace terrain2::assemble {

// The work done for one file: classify_and_analyze, or a variant of it.
using ClassifyFn = filepass::ClassifyOutcome (*)(const std::string& path, const std::string& base);

// Files are taken by whichever worker is free, largest first; each outcome
// (or what the work raised) is kept at its file's position until taken.
// With no worker started, take() classifies the file itself.
//
// A file's work holds tens of times its size at once, and each worker's heap
// keeps the room its largest file needed; so the bytes of the files in work
// (those with a grammar) stay under a share of all of them: a worker takes
// the largest file that fits beside those in work, a smaller one meanwhile,
// and any file when none is in work.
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
  // The next file for a worker (under mu_, waiting while nothing fits);
  // false when none is left or the pool stops.
  bool next_file(std::unique_lock<std::mutex>& lock, std::size_t& file, std::uint64_t& bytes);

  const std::vector<std::string> paths_;
  const std::string base_;
  const ClassifyFn classify_;
  std::vector<filepass::ClassifyOutcome> outcomes_;
  std::vector<std::exception_ptr> errors_;
  std::vector<char> done_;
  // Files not yet taken, as (work bytes, position), largest first at the
  // end; the work bytes of the files in work and their cap.
  struct Order {  // by size, then the earliest last among equals
    bool operator()(const std::pair<std::uint64_t, std::size_t>& a, const std::pair<std::uint64_t, std::size_t>& b) const {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    }
  };
  std::set<std::pair<std::uint64_t, std::size_t>, Order> waiting_;
  std::uint64_t in_work_ = 0;
  std::uint64_t cap_ = 0;
  std::vector<pthread_t> threads_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// How many workers a pool over `files` files should start with `threads`
// CPUs: none for one file or one CPU (the caller's thread is enough).
unsigned classify_workers(std::size_t files, unsigned threads);

// The cap on the bytes in work, for files of `total` work bytes in all.
std::uint64_t classify_work_cap(std::uint64_t total);

}  // namespace terrain2::assemble
