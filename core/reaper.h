// Large values freed on one background thread, so a caller that lets go of
// one (a replaced index, a pass's scratch tables) does not wait for the free.
#pragma once
#include <memory>
#include <utility>

namespace core {

// Drops the reference on the reaper thread; the value is freed there when
// it was the last. A forked child, or a process whose reaper cannot start,
// drops it at once. Values queued at exit are freed before the process ends.
void release_later(std::shared_ptr<const void> value);

// Moves the value into the reaper's care.
template <class T>
void release_later_value(T&& value) {
  release_later(std::make_shared<const std::decay_t<T>>(std::forward<T>(value)));
}

// Waits until everything queued so far is freed (tests and benchmarks).
void drain_released();

}  // namespace core
