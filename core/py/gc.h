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

// Runs f without the GIL (long C++ work that touches no host object).
template <typename F>
decltype(auto) nogil(F&& f) {
  pybind11::gil_scoped_release release;
  return std::forward<F>(f)();
}

}  // namespace core::py
