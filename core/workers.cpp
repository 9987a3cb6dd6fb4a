#include "core/workers.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace core {

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void run_parallel(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(n);
  const auto take_turns = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        fn(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t extra = threads > 1 && n > 1 ? std::min<std::size_t>(threads, n) - 1 : 0;
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      helpers.emplace_back(take_turns);
    } catch (const std::system_error&) {
      break;  // the threads started so far, and this one, share the work
    }
  }
  take_turns();
  for (std::thread& t : helpers) t.join();
  for (std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

namespace {

// One call's indexes, shared by its caller and the pool threads that help.
// A helper counts itself in before it takes an index, so the caller, once
// it has closed the job, waits for exactly the helpers still at work; a
// helper that comes later finds the job closed and leaves it untouched.
struct PooledJob {
  PooledJob(std::size_t count, const std::function<void(std::size_t)>& f) : n(count), fn(&f), errors(count) {}
  const std::size_t n;
  const std::function<void(std::size_t)>* fn;
  std::vector<std::exception_ptr> errors;
  std::atomic<std::size_t> next{0};
  std::mutex m;
  std::condition_variable done;
  std::size_t busy = 0;
  bool closed = false;

  void take_turns() {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        (*fn)(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  }
  void help() {
    {
      std::lock_guard<std::mutex> lock(m);
      if (closed) return;
      ++busy;
    }
    take_turns();
    std::lock_guard<std::mutex> lock(m);
    if (--busy == 0) done.notify_all();
  }
  // Called by the caller once its own turns are over (no index is left).
  void close() {
    std::unique_lock<std::mutex> lock(m);
    closed = true;
    done.wait(lock, [this] { return busy == 0; });
  }
};

// The standing threads and the jobs they are asked to help with, each
// listed once per helper wanted. The pool is never freed: its threads wait
// on it until the process ends. A child process made by fork has none of
// its threads, so it starts its own pool.
class Standing {
 public:
  // With `spare`, a thread is started when every one there is busy or
  // already asked for, so the job never waits behind others.
  void ask(const std::shared_ptr<PooledJob>& job, std::size_t helpers, bool spare = false) {
    std::lock_guard<std::mutex> lock(m_);
    const std::size_t free = idle_ > wanted_.size() ? idle_ - wanted_.size() : 0;
    const std::size_t least = spare && free < helpers ? threads_ + helpers - free : helpers;
    while (threads_ < least) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        break;  // the threads there are, and the caller, share the work
      }
      ++threads_;
    }
    for (std::size_t k = 0; k < helpers; ++k) wanted_.push_back(job);
    wake_.notify_all();
  }
  // The job's requests no thread took.
  void withdraw(const std::shared_ptr<PooledJob>& job) {
    std::lock_guard<std::mutex> lock(m_);
    std::erase(wanted_, job);
  }

 private:
  void serve() {
    for (;;) {
      std::shared_ptr<PooledJob> job;
      {
        std::unique_lock<std::mutex> lock(m_);
        ++idle_;
        wake_.wait(lock, [this] { return !wanted_.empty(); });
        --idle_;
        job = std::move(wanted_.front());
        wanted_.pop_front();
      }
      job->help();
    }
  }
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<PooledJob>> wanted_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a job
};

Standing& pool(Pool which) {
  static std::mutex made;
  static Standing* current[2] = {nullptr, nullptr};
  static pid_t owner[2] = {0, 0};
  const std::size_t k = which == Pool::host_reads ? 0 : 1;
  std::lock_guard<std::mutex> lock(made);
  if (current[k] == nullptr || owner[k] != ::getpid()) {
    current[k] = new Standing;  // a forked child's copy of the parent's is left as it is
    owner[k] = ::getpid();
  }
  return *current[k];
}

}  // namespace

struct Beside::Job {
  std::shared_ptr<PooledJob> pooled;
};

Beside::Beside(std::function<void()> fn, Pool from)
    : fn_(std::move(fn)), turn_([this](std::size_t) { fn_(); }), job_(std::make_shared<Job>()), from_(from) {
  job_->pooled = std::make_shared<PooledJob>(1, turn_);
  pool(from_).ask(job_->pooled, 1, true);
}

void Beside::wait() {
  if (waited_) return;
  waited_ = true;
  PooledJob& job = *job_->pooled;
  job.take_turns();  // a no-op once a pool thread has taken it
  job.close();
  pool(from_).withdraw(job_->pooled);
  if (job.errors[0]) std::rethrow_exception(job.errors[0]);
}

Beside::~Beside() {
  try {
    wait();
  } catch (...) {
  }
}

void run_pooled(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn, Pool from) {
  const std::size_t helpers = threads > 1 && n > 1 ? std::min<std::size_t>(threads, n) - 1 : 0;
  auto job = std::make_shared<PooledJob>(n, fn);
  if (helpers == 0) {
    job->take_turns();
  } else {
    Standing& helping = pool(from);
    helping.ask(job, helpers);
    job->take_turns();
    job->close();
    helping.withdraw(job);
  }
  for (std::exception_ptr& e : job->errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace core
