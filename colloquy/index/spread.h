// A loop over [0, n) cut into contiguous ranges that run side by side, for
// the build's longer steps: each range writes only its own slots, and the
// tables are filled from them in order afterwards.
#pragma once
#include <algorithm>
#include <cstddef>
#include <functional>

#include "core/workers.h"

namespace colloquy::index {

// The build's steps side by side (core::run_pooled's contract), on the
// standing pool of the index's build.
inline void side_by_side(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  core::run_pooled(n, threads, fn, core::Pool::index_build);
}

// Calls each(i) for every i in [0, n), ranges of at least `least` on up to
// every usable CPU. An exception is the one of the lowest failing i, as in
// a loop: a range stops at its first failure.
inline void each_in_ranges(std::size_t n, std::size_t least, const std::function<void(std::size_t)>& each) {
  const std::size_t most = n / std::max<std::size_t>(least, 1);
  const std::size_t ranges = std::max<std::size_t>(1, std::min<std::size_t>(core::usable_cpus(), most));
  const std::size_t per = (n + ranges - 1) / ranges;
  side_by_side(ranges, static_cast<unsigned>(ranges), [&](std::size_t k) {
    const std::size_t end = std::min(n, (k + 1) * per);
    for (std::size_t i = k * per; i < end; ++i) each(i);
  });
}

}  // namespace colloquy::index
