// A host iterator over a C++ source: each next() takes the source's next
// item (a std::optional), made a host value by to_host; an empty one ends
// the iteration. The iterator's type is made once per process (a setup run
// again after a failed import finds it) and is no name of the module.
#pragma once
#include <utility>

#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/tables.h"

namespace core::py {

template <class Source>
class HostIterator {
 public:
  explicit HostIterator(Source source) : source_(std::move(source)) {}
  pybind11::object next() {
    auto item = source_.next();
    if (!item) throw pybind11::stop_iteration();
    return to_host(*item);
  }

 private:
  Source source_;
};

// Makes HostIterator<Source>'s type under `name` on `m`, then takes the name
// away again; the reference kept here holds the type alive.
template <class Source>
void define_iterator_type(pybind11::module_& m, const char* name) {
  if (class_exists<HostIterator<Source>>(m, nullptr)) return;
  static pybind11::object* type =
      new pybind11::object(pybind11::class_<HostIterator<Source>>(m, name, pybind11::module_local())
                               .def("__iter__", [](pybind11::object self) { return self; })
                               .def("__next__", &HostIterator<Source>::next));
  (void)type;
  pybind11::delattr(m, name);
}

}  // namespace core::py
