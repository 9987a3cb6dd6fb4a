// Dicts of one key order that share one key table: the compact form the
// host keeps for the attributes of a class's instances (a value slot per
// key, no key table of their own). Such a dict is an ordinary dict in every
// other respect: a key added or removed later works as on any dict, the
// host falling back to a table of the dict's own when it must.
#pragma once
#include <Python.h>

#include <span>
#include <vector>

namespace core::py {

class DictLayout {
 public:
  // `keys`: distinct str objects, in the order the dicts list them. With the GIL.
  explicit DictLayout(std::span<PyObject* const> keys);
  ~DictLayout();
  DictLayout(const DictLayout&) = delete;
  DictLayout& operator=(const DictLayout&) = delete;

  std::size_t size() const { return keys_.size(); }
  // A new dict {keys[i]: values[i]} (values borrowed, size() of them).
  PyObject* make(PyObject* const* values) const;

 private:
  std::vector<PyObject*> keys_;
  PyObject* template_ = nullptr;  // a dict of the shared form, or null where the host has none
};

}  // namespace core::py
