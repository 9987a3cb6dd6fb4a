/*
 * Runs a job on a one-off pthread with a chosen stack size, uses a thread-local flag to run nested
 * calls in place, and carries the job's exception back to the waiting caller.
 */
#include "deepcall/runner.h"

#include <pthread.h>

#include <exception>

#include "core/errors.h"

namespace deepcall {

namespace {
thread_local bool worker = false;

struct Job {
  const std::function<void()>* body;
  std::exception_ptr error;
};

void* trampoline(void* arg) {
  auto* job = static_cast<Job*>(arg);
  mark_worker();
  // The kernel's thread name is capped at 15 bytes.
  pthread_setname_np(pthread_self(), "orvane-deepcall");
  // An exception leaving a thread's start function would end the process, so it is stored for the
  // caller to rethrow.
  try {
    (*job->body)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}
}  // namespace

bool on_worker() noexcept { return worker; }

void mark_worker() noexcept { worker = true; }

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  if (worker) return job();
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw core::RuntimeError("can't start new thread");
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    // Refused size: the caller's own stack, guarded by the walks' depth guards.
    pthread_attr_destroy(&attr);
    return job();
  }
  Job state{&job, nullptr};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, trampoline, &state);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw core::RuntimeError("can't start new thread");
  // The thread holds pointers to state and job, which must outlive it, so the join comes before
  // any exit from here.
  pthread_join(thread, nullptr);
  if (state.error) std::rethrow_exception(state.error);
}

}  // namespace deepcall
