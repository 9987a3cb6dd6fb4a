// Independent jobs on several big-stack threads: the per-file passes of the
// analyzer and of the anchor index share one pool shape.
#pragma once
#include <cstddef>
#include <functional>

namespace deepcall {

// Calls fn(i) for every i in [0, n), spread over up to `threads` worker
// threads with the big-stack runner's stack (inline when threads < 2 or
// n < 2). Every call runs even when one fails; then the exception of the
// lowest failing i is rethrown, so the outcome is the same as a loop's.
void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn);

// Starts a worker thread with the big-stack runner's stack size, marked as
// a worker; false when the platform refuses it.
bool start_big_stack_thread(void* (*body)(void*), void* arg, unsigned long* thread_id);

}  // namespace deepcall
