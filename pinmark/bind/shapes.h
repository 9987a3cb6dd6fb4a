// The dicts pinmark's bindings make: one shared key table per key order.
#pragma once
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cassert>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/py/layout.h"
#include "core/py/dict.h"

namespace pinmark::bind {

namespace py = pybind11;

// The dicts a call makes, one shared key table per key order it uses (a
// handful of orders, looked up by the keys' addresses).
class Shapes {
 public:
  // A new dict of `keys` and `values` in that order (values borrowed).
  py::object make(std::initializer_list<const core::py::Key*> keys, std::initializer_list<py::handle> values) {
    assert(keys.size() == values.size() && keys.size() <= kMaxKeys);
    PyObject* vals[kMaxKeys];
    std::size_t n = 0;
    for (py::handle v : values) vals[n++] = v.ptr();
    return py::reinterpret_steal<py::object>(layout(keys).make(vals));
  }

 private:
  static constexpr std::size_t kMaxKeys = 8;

  const core::py::DictLayout& layout(std::initializer_list<const core::py::Key*> keys) {
    for (const auto& [order, layout] : layouts_)
      if (std::equal(order.begin(), order.end(), keys.begin(), keys.end())) return *layout;
    std::vector<PyObject*> objs;
    for (const core::py::Key* k : keys) objs.push_back(k->ptr());
    return *layouts_.emplace_back(std::vector<const core::py::Key*>(keys), std::make_unique<core::py::DictLayout>(objs))
                .second;
  }

  std::vector<std::pair<std::vector<const core::py::Key*>, std::unique_ptr<core::py::DictLayout>>> layouts_;
};

}  // namespace pinmark::bind
