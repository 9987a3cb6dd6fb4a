// Whether host objects seen at one point are unchanged at a later one,
// without reading their contents.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/fingerprint.h"

namespace core::py {

// Dicts by their version, lists by their items. Checked in the order they
// were seen, so that an object is only read while the one holding it is
// unchanged: add a holder before what it holds. Only exact dicts and lists
// (and tuples, which cannot change) can be watched.
class Watch {
 public:
  // False when the object cannot be watched.
  bool dict(PyObject* d) {
    const auto v = PyDict_CheckExact(d) ? dict_version(d) : std::nullopt;
    if (!v) return false;
    marks_.push_back({d, *v, 0, false});
    return true;
  }
  bool list(PyObject* l) {
    if (PyTuple_CheckExact(l)) return true;
    if (!PyList_CheckExact(l)) return false;
    const Py_ssize_t n = PyList_GET_SIZE(l);
    marks_.push_back({l, static_cast<std::uint64_t>(n), items_.size(), true});
    if (n > 0) items_.insert(items_.end(), items_of(l), items_of(l) + n);
    return true;
  }
  // A value whose truth is read, which can only change with the dict holding
  // it or (a list) with its items.
  bool truth(PyObject* v) {
    if (v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyUnicode_CheckExact(v) || PyTuple_CheckExact(v))
      return true;
    return PyList_CheckExact(v) && list(v);
  }
  bool same() const {
    const std::size_t count = marks_.size();
    for (std::size_t k = 0; k < count; ++k) {
      // The objects lie apart: their heads are fetched some marks ahead, a
      // list's items (its head in by then) half as far.
      if (k + kAhead < count) __builtin_prefetch(marks_[k + kAhead].obj);
      if (k + kAhead / 2 < count && marks_[k + kAhead / 2].list) __builtin_prefetch(items_of(marks_[k + kAhead / 2].obj));
      const Mark& m = marks_[k];
      if (m.list) {
        const auto n = static_cast<std::size_t>(PyList_GET_SIZE(m.obj));
        if (n != m.seen) return false;
        PyObject* const* now = items_of(m.obj);
        PyObject* const* was = items_.data() + m.from;
        for (std::size_t i = 0; i < n; ++i)
          if (now[i] != was[i]) return false;
      } else if (dict_version(m.obj) != m.seen) {
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t kAhead = 16;
  static PyObject** items_of(PyObject* l) { return reinterpret_cast<PyListObject*>(l)->ob_item; }
  struct Mark {
    PyObject* obj;
    std::uint64_t seen;  // a dict's version, a list's length
    std::size_t from;    // a list's first item in items_
    bool list;
  };
  std::vector<Mark> marks_;
  std::vector<PyObject*> items_;
};

}  // namespace core::py
