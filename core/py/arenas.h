// Prefaulted object arenas while a large batch of host values is made.
//
// The host's small-object allocator takes its memory in 256 KiB arenas and
// touches each page first when an object lands on it: building a document of
// millions of values then spends a large part of its time in page faults.
// While a PrefaultedArenas lives, new arenas come mapped with their pages
// already present (one system call each); they are unmapped as any other
// arena later, which is why this is done only over the interpreter's own
// mmap-based arena allocator.
#pragma once
#include <Python.h>

namespace core::py {

class PrefaultedArenas {
 public:
  // Create and destroy it with the GIL held.
  PrefaultedArenas();
  ~PrefaultedArenas();
  PrefaultedArenas(const PrefaultedArenas&) = delete;
  PrefaultedArenas& operator=(const PrefaultedArenas&) = delete;

 private:
  PyObjectArenaAllocator previous_{};
  bool swapped_ = false;
};

}  // namespace core::py
