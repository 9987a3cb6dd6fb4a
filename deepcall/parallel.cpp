/*
 * Hands out indices from one atomic counter to a group of pthreads and to the calling thread,
 * which all run the same claiming loop over one shared record. That record lives on the caller's
 * stack, so the started threads are joined before the call returns. Exceptions are parked by index
 * and looked at only after the joins.
 */
#include "deepcall/parallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "deepcall/runner.h"

namespace deepcall {

namespace {

struct Shared {
  std::size_t n;
  const std::function<void(std::size_t)>* fn;
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors;
};

// fetch_add gives an index to exactly one thread, so errors[i] has a single writer and needs no
// lock; the vector is sized beforehand and must not grow meanwhile.
void run_all(Shared& s) {
  for (;;) {
    const std::size_t i = s.next.fetch_add(1);
    if (i >= s.n) return;
    try {
      (*s.fn)(i);
    } catch (...) {
      s.errors[i] = std::current_exception();
    }
  }
}

void* worker(void* arg) {
  run_all(*static_cast<Shared*>(arg));
  return nullptr;
}

struct Start {
  void* (*body)(void*);
  void* arg;
};

void* marked(void* arg) {
  // The new thread owns this record, so it copies and frees it before the body runs.
  const Start start = *static_cast<Start*>(arg);
  delete static_cast<Start*>(arg);
  mark_worker();
  pthread_setname_np(pthread_self(), "orvane-analyze");
  return start.body(start.arg);
}

}  // namespace

bool start_big_stack_thread(void* (*body)(void*), void* arg, unsigned long* thread_id) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, kStackBytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  auto* start = new Start{body, arg};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, marked, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // marked never ran, so the record still belongs to this function.
    delete start;
    return false;
  }
  *thread_id = thread;
  return true;
}

void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  Shared s;
  s.n = n;
  s.fn = &fn;
  s.errors.resize(n);
  std::vector<pthread_t> started;
  if (threads > 1 && n > 1) {
    // With threads = 8 and n = 3 this starts 2 helpers.
    const std::size_t want = std::min<std::size_t>(threads, n) - 1;  // this thread works too
    for (std::size_t t = 0; t < want; ++t) {
      unsigned long id = 0;
      // A refused thread only means fewer helpers: run_all below claims whatever is left.
      if (!start_big_stack_thread(worker, &s, &id)) break;
      started.push_back(static_cast<pthread_t>(id));
    }
  }
  run_all(s);
  for (pthread_t t : started) pthread_join(t, nullptr);
  for (auto& e : s.errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace deepcall
