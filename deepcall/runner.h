// Big-stack runner for native code: runs a job on a fresh thread with a
// 512 MiB stack and waits for it, so deep recursive walks do not overflow the
// caller's stack. A job started while already on a big-stack worker (native
// or the Python decorator's) runs inline, so nested entry points cost nothing.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace deepcall {

// Stack of every worker thread. The stack is reserved address space; pages
// are committed only as deep as a walk goes.
inline constexpr std::size_t kStackBytes = 536870912;
// What the Python module raises the host's recursion limit to.
inline constexpr int kRecursionLimit = 20000;

// True on a big-stack worker thread.
bool on_worker() noexcept;
// Marks the calling thread as a big-stack worker (for the thread's lifetime).
void mark_worker() noexcept;

// Runs `job` on a new worker thread with `stack_bytes` of stack and waits for
// it; an exception thrown by the job is rethrown here. Runs `job` inline on
// this thread when it already is a worker, or when the platform refuses the
// stack size (core::DepthGuard then keeps a deep walk from overflowing).
// A thread that cannot be started raises core::RuntimeError and `job` does
// not run. The wait does not touch the host interpreter: a caller holding the
// GIL must release it if the job needs it.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

// run_with_stack with the standard stack size, returning the job's result.
template <class F>
decltype(auto) run_deep(F&& fn) {
  using R = std::invoke_result_t<F&>;
  if (on_worker()) return static_cast<R>(fn());
  if constexpr (std::is_void_v<R>) {
    run_with_stack(kStackBytes, [&] { fn(); });
  } else if constexpr (std::is_reference_v<R>) {
    std::remove_reference_t<R>* out = nullptr;
    run_with_stack(kStackBytes, [&] { out = &fn(); });
    return static_cast<R>(*out);
  } else {
    std::optional<R> out;
    run_with_stack(kStackBytes, [&] { out.emplace(fn()); });
    return R(std::move(*out));
  }
}

}  // namespace deepcall
