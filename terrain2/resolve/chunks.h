// Work over index ranges on the big-stack workers, with a single loop's
// outcome.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

#include "deepcall/deepcall.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// fn(begin, end) for contiguous chunks of [0, n), each run in order, so a
// failure is the one a single loop would meet first (the lowest failing
// chunk's).
template <class Fn>
void parallel_chunks(std::size_t n, unsigned threads, Fn&& fn, std::size_t min_chunk = 1024) {
  if (threads < 2 || n <= min_chunk) {
    if (n) fn(std::size_t{0}, n);
    return;
  }
  // A few chunks per worker even out uneven rows.
  const std::size_t size = std::max(min_chunk, (n + 4 * threads - 1) / (4 * threads));
  const std::size_t chunks = (n + size - 1) / size;
  assert(chunks * size >= n && (chunks - 1) * size < n);
  deepcall::parallel_for(chunks, threads,
                         [&](std::size_t c) { fn(c * size, std::min(n, (c + 1) * size)); });
}

// std::sort over `v` by `less` (a strict total order, so the result is the
// one sort gives): runs sorted on the workers, then merged pairwise.
template <class T, class Less>
void parallel_sort(std::vector<T>& v, unsigned threads, Less less, std::size_t min_run = 1 << 14) {
  const std::size_t n = v.size();
  if (threads < 2 || n < 2 * min_run) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  const std::size_t runs = std::min<std::size_t>(threads, n / min_run);
  std::vector<std::size_t> bounds(runs + 1);
  for (std::size_t r = 0; r <= runs; ++r) bounds[r] = n * r / runs;
  deepcall::parallel_for(runs, threads, [&](std::size_t r) {
    std::sort(v.begin() + bounds[r], v.begin() + bounds[r + 1], less);
  });
  for (std::size_t width = 1; width < runs; width *= 2) {
    const std::size_t pairs = (runs + 2 * width - 1) / (2 * width);
    deepcall::parallel_for(pairs, threads, [&](std::size_t p) {
      const std::size_t lo = 2 * width * p, mid = std::min(runs, lo + width), hi = std::min(runs, lo + 2 * width);
      if (mid < hi) std::inplace_merge(v.begin() + bounds[lo], v.begin() + bounds[mid], v.begin() + bounds[hi], less);
    });
  }
  assert(std::is_sorted(v.begin(), v.end(), less));
}

}  // namespace terrain2::resolve
