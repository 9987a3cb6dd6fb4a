#include "core/py/arenas.h"

#include <dlfcn.h>
#include <sys/mman.h>

namespace core::py {

namespace {

void* populated_arena(void*, size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmap_arena(void*, void* p, size_t size) { ::munmap(p, size); }

// Whether the allocator is the interpreter's own (it lives in the object that
// defines PyObject_Malloc and takes no context): on this platform that one
// maps arenas anonymously and unmaps them, so it frees ours as its own.
bool is_the_interpreters(const PyObjectArenaAllocator& a) {
  Dl_info mine{}, theirs{};
  return a.ctx == nullptr && a.alloc && a.free &&
         ::dladdr(reinterpret_cast<void*>(&PyObject_Malloc), &mine) != 0 &&
         ::dladdr(reinterpret_cast<void*>(a.free), &theirs) != 0 && mine.dli_fbase == theirs.dli_fbase;
}

}  // namespace

PrefaultedArenas::PrefaultedArenas() {
  PyObject_GetArenaAllocator(&previous_);
  if (!is_the_interpreters(previous_)) return;
  PyObjectArenaAllocator populated{nullptr, populated_arena, unmap_arena};
  PyObject_SetArenaAllocator(&populated);
  swapped_ = true;
}

PrefaultedArenas::~PrefaultedArenas() {
  if (swapped_) PyObject_SetArenaAllocator(&previous_);
}

}  // namespace core::py
