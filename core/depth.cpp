/*
 * Bounds recursion per thread by two tests in DepthGuard's constructor: the nesting count and the
 * stack bytes left.
 */
#include "core/depth.h"

#include <pthread.h>

#include "core/errors.h"

namespace core {

thread_local int DepthGuard::depth_ = 0;

namespace {
// Keep this much stack for the frames a walk step itself needs.
constexpr std::size_t kStackReserve = 512 * 1024;

struct StackBounds {
  char* low = nullptr;
  StackBounds() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = static_cast<char*>(addr);
      pthread_attr_destroy(&attr);
    }
  }
};
thread_local StackBounds bounds;
}  // namespace

std::size_t stack_remaining() {
  char here;
  // Unknown bounds give the largest size_t, so the reserve test passes and the count alone limits
  // the walk.
  if (!bounds.low || &here < bounds.low) return static_cast<std::size_t>(-1);
  return static_cast<std::size_t>(&here - bounds.low);
}

DepthGuard::DepthGuard(int limit) {
  if (++depth_ > limit || stack_remaining() < kStackReserve) {
    // A constructor that throws gets no destructor call, so the count is restored here.
    --depth_;
    throw RecursionError("maximum recursion depth exceeded");
  }
}

}  // namespace core
