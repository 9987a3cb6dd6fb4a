// One shared str per short ASCII text, for a binding that makes the same
// names and values millions of times (the host cannot tell equal strs
// apart). The table holds a reference to each of its objects until it is
// destroyed. Create, use and destroy it with the GIL held.
#pragma once
#include <Python.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace core::py {

class SharedTexts {
 public:
  // Texts longer than `max_size` are made anew each time.
  explicit SharedTexts(std::size_t max_size = 64) : max_size_(max_size), slots_(1024) {}
  ~SharedTexts();
  SharedTexts(const SharedTexts&) = delete;
  SharedTexts& operator=(const SharedTexts&) = delete;

  // A new reference to a str of the UTF-8 text `s` (lone surrogates pass):
  // the shared one when `s` is short ASCII.
  PyObject* get(std::string_view s);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    PyObject* obj = nullptr;
  };
  void grow();

  std::size_t max_size_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace core::py
