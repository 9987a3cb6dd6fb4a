// Prefaulted object arenas while a large batch of host values is made.
//
// The host's small-object allocator takes its memory in arenas and touches
// each page first when an object lands on it: building a document of
// millions of values then spends a large part of its time in page faults
// (and, on some virtual machines, in a trap at each page's first write even
// when the kernel populated it). While a PrefaultedArenas lives, new arenas
// come cut from 2 MiB chunks asked for huge pages, every page written
// beforehand; they are unmapped as any other arena later, which is why this
// is done only over the interpreter's own mmap-based arena allocator.
#pragma once
#include <Python.h>

#include <cstddef>
#include <memory>

namespace core::py {

class PrefaultedArenas {
 public:
  // Create and destroy it with the GIL held.
  PrefaultedArenas();
  // The same, with up to `ahead` arenas mapped and populated beforehand on a
  // thread of its own, so that the host's thread waits for none: for a batch
  // of many megabytes (a thread costs more than a few arenas).
  explicit PrefaultedArenas(std::size_t ahead);
  ~PrefaultedArenas();
  PrefaultedArenas(const PrefaultedArenas&) = delete;
  PrefaultedArenas& operator=(const PrefaultedArenas&) = delete;

 private:
  struct Ahead;
  PyObjectArenaAllocator previous_{};
  bool swapped_ = false;
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace core::py
