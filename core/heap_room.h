// Free room at the top of the calling thread's heap given back to the
// system. The allocator returns a per-thread heap's top only when it passes
// a trim threshold that rises with every large block it ever mapped and
// freed (up to tens of MiB), and a whole-process trim gives back the free
// blocks inside the heaps but not those tops: a thread that built and freed
// a large value keeps that room resident after its work, and so does the
// heap of a thread that ended once other threads free what it made.
#pragma once

namespace core {

// Takes the free room of this thread's heap in blocks small enough never to
// be mapped on their own, until a block lies past the heap's end as it was
// (the heap had to grow), hands their pages back and frees them again: the
// room stays the heap's, without its pages. Only memory this call allocated
// is touched, so it is safe with any allocator; with one that keeps no such
// room it costs a read of the process's map and a few allocations.
void release_heap_room() noexcept;

// Gives back the free room of heaps that no thread holds now: `threads`
// short threads, alive together so that each is handed an idle heap of its
// own (the allocator gives a new thread the heap a thread left last), each
// calling release_heap_room(). For room left in the workers' heaps by values
// freed on other threads after the workers ended. Starts no more threads
// than the platform allows.
void release_idle_heaps(unsigned threads) noexcept;

}  // namespace core
