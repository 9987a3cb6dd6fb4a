// Running independent per-record work on several big-stack threads (the
// big-stack runner's pool, under the assemble layer's names).
#pragma once
#include <cstddef>
#include <functional>

#include "deepcall/deepcall.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

using deepcall::parallel_for;
using deepcall::start_big_stack_thread;

// parallel_for for a pass whose work builds and frees large values: every
// thread that took a share gives its heap's free room back to the system
// once its share is done (core/heap_room.h). Every call runs even when one
// fails; then the exception of the lowest failing i is rethrown.
void parallel_for_released(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn);

}  // namespace terrain2::assemble
