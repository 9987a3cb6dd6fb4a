// Independent jobs on a few plain threads, for work whose nesting is bounded
// (compressing, hashing, writing text of bounded depth); the analyzer's deep
// walks have the big-stack runner's pool instead.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>

namespace core {

// The CPUs this process may run on (at least 1).
unsigned usable_cpus();

// Calls fn(i) for every i in [0, n): the calling thread and up to threads - 1
// more take the next index in turn (all inline when threads < 2 or n < 2, or
// when no thread can be started). Every call runs even when one fails; then
// the exception of the lowest failing i is rethrown, as a loop would.
void run_parallel(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn);

// The process's standing pools: the host reads' (a caller holding the
// host's lock) and the code index's build, which runs beside those reads
// and so takes none of their threads.
enum class Pool { host_reads, index_build };

// The same calls, the helpers taken from a standing pool of the process
// (started on first use, never ended) instead of started for the call: for
// short jobs made many times, where starting threads and waiting for them to
// be scheduled would cost as much as the work. The caller waits only for the
// indexes a pool thread took, never for a pool thread to start; an index is
// never taken once the call has returned. fn may itself call run_pooled.
void run_pooled(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn,
                Pool from = Pool::host_reads);

// One job handed to a thread of a standing pool, to run beside the caller's
// own work: wait() runs it on the calling thread when no pool thread has
// taken it by then, else waits for it to end; then it rethrows the job's
// exception. The destructor waits too (its exception dropped), so fn and
// what it reads outlive every run of it.
class Beside {
 public:
  Beside(std::function<void()> fn, Pool from);
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside();
  void wait();

 private:
  struct Job;
  std::function<void()> fn_;
  std::function<void(std::size_t)> turn_;
  std::shared_ptr<Job> job_;
  Pool from_;
  bool waited_ = false;
};

}  // namespace core
