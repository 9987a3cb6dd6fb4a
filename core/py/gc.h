// GC pause and GIL helpers.
//
// Pausing the host's cyclic garbage collector while a large batch of
// containers is created: each collection of the oldest generation walks
// every object of the process, so building a big document with the
// collector running costs many times the building itself.
#pragma once
#include <pybind11/pybind11.h>

#include <utility>

namespace core::py {

// Disables the collector for the scope's lifetime; restores it (only if it
// was enabled) on exit, exceptions included. Create and destroy it with the
// GIL held.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

// Objects made since the young generation's last collection from which a
// batch counts as large.
inline constexpr Py_ssize_t kLargeBatch = 1 << 16;

// After a large batch of containers none of which is garbage (a cache read
// back, a map made with the collector paused): hands the young generations'
// objects to the oldest one at once, where the next young collections would
// each walk all of them first. Nothing for a batch smaller than `from`, or
// while the host keeps frozen objects of its own (the hand-over would thaw
// them). GIL held.
inline void age_large_batch(Py_ssize_t from = kLargeBatch) {
  namespace py = pybind11;
  py::module_ gc = py::module_::import("gc");
  const py::tuple count = gc.attr("get_count")();
  if (count.size() == 0 || count[0].cast<Py_ssize_t>() < from) return;
  if (gc.attr("get_freeze_count")().cast<Py_ssize_t>() != 0) return;
  gc.attr("freeze")();
  gc.attr("unfreeze")();
}

// Runs f without the GIL (long C++ work that touches no host object).
template <typename F>
decltype(auto) nogil(F&& f) {
  pybind11::gil_scoped_release release;
  return std::forward<F>(f)();
}

}  // namespace core::py
