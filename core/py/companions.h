// Native state kept beside live host objects, found by the object's
// identity. Each companion holds its object, so that the identity stays
// that object's; one whose object only the registry still holds is let go
// at the next look-up.
#pragma once
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include <pybind11/pybind11.h>

namespace core::py {

// T has a pybind11::object `owner` and a bool `in_use` (a step runs on it).
// Keep a registry for the process (never destroyed: it holds host objects,
// which must not be released after the interpreter). Use with the GIL held.
template <class T>
class Companions {
 public:
  explicit Companions(std::size_t most) : most_(most) {}

  // The companion of `obj`, most recent last, and whether it is new. A new
  // one is kept (the oldest let go past `most`) unless obj's companion is in
  // use, when the new one is kept by nobody.
  std::pair<std::shared_ptr<T>, bool> of(pybind11::handle obj) {
    all_.erase(std::remove_if(all_.begin(), all_.end(),
                              [&](const auto& t) { return t->owner.ptr() != obj.ptr() && Py_REFCNT(t->owner.ptr()) == 1; }),
               all_.end());
    auto it = std::find_if(all_.begin(), all_.end(), [&](const auto& t) { return t->owner.ptr() == obj.ptr(); });
    if (it != all_.end() && !(*it)->in_use) {
      std::rotate(it, it + 1, all_.end());
      return {all_.back(), false};
    }
    auto fresh = std::make_shared<T>();
    fresh->owner = pybind11::reinterpret_borrow<pybind11::object>(obj);
    if (it != all_.end()) return {fresh, true};
    if (all_.size() >= most_) all_.erase(all_.begin());
    all_.push_back(fresh);
    return {fresh, true};
  }

  // Lets go of `t` (a companion whose state can no longer be trusted).
  void drop(const std::shared_ptr<T>& t) { all_.erase(std::remove(all_.begin(), all_.end(), t), all_.end()); }

 private:
  std::size_t most_;
  std::vector<std::shared_ptr<T>> all_;
};

}  // namespace core::py
