// Depth guard for recursive walks: a crafted file must raise RecursionError,
// never overflow the native stack.
#pragma once
#include <cstddef>

namespace core {

// Nesting allowed before RecursionError (the host's raised recursion limit).
inline constexpr int kMaxWalkDepth = 20000;

class DepthGuard {
 public:
  // Throws RecursionError when the thread's nesting passes `limit` or the
  // native stack is nearly used up.
  explicit DepthGuard(int limit = kMaxWalkDepth);
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

  static int depth() { return depth_; }

 private:
  static thread_local int depth_;
};

// Bytes of native stack left below the current frame on this thread.
std::size_t stack_remaining();

}  // namespace core
