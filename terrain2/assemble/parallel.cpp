#include "terrain2/assemble/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "core/heap_room.h"

namespace terrain2::assemble {

void parallel_for_released(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  const std::size_t shares = std::max<std::size_t>(1, std::min<std::size_t>(threads, n));
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(n);
  // One share per thread at most: a share runs items until none are left,
  // then gives back its thread's room.
  deepcall::parallel_for(shares, static_cast<unsigned>(shares), [&](std::size_t) {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        fn(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
    core::release_heap_room();
  });
  for (std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace terrain2::assemble
