// Dict and list helpers of the bindings, and interned keys.
#pragma once
#include <initializer_list>
#include <optional>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/py/bridge.h"

namespace core::py {

// An interned str made once, for the keys of records a binding writes or
// reads often. Kept for the life of the process (never released: statics
// outlive the interpreter). Create at module load or later, with the GIL.
class Key {
 public:
  explicit Key(const char* text) : obj_(PyUnicode_InternFromString(text)) {
    if (!obj_) throw pybind11::error_already_set();
  }
  pybind11::handle handle() const { return obj_; }
  PyObject* ptr() const { return obj_; }
  operator pybind11::handle() const { return obj_; }

 private:
  PyObject* obj_;
};

// d[k] = v for any mapping.
inline void set_item(pybind11::handle d, pybind11::handle k, pybind11::handle v) {
  if (PyObject_SetItem(d.ptr(), k.ptr(), v.ptr()) != 0) throw pybind11::error_already_set();
}

// mapping[key]: a missing key raises KeyError.
inline pybind11::object get_item(pybind11::handle mapping, pybind11::handle key) {
  PyObject* v = PyObject_GetItem(mapping.ptr(), key.ptr());
  if (!v) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(v);
}

inline pybind11::object get_item(pybind11::handle mapping, const char* key) {
  return get_item(mapping, pybind11::str(key));
}

// mapping.get(key), or a null handle when absent or None (a None mapping
// reads as empty).
inline pybind11::object lookup(pybind11::handle mapping, pybind11::handle key) {
  if (!mapping || mapping.is_none()) return pybind11::object();
  PyObject* v = nullptr;
  if (PyDict_Check(mapping.ptr())) {
    v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (!v) {
      if (PyErr_Occurred()) throw pybind11::error_already_set();
      return pybind11::object();
    }
    Py_INCREF(v);
  } else {
    v = PyObject_GetItem(mapping.ptr(), key.ptr());
    if (!v) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw pybind11::error_already_set();
      PyErr_Clear();
      return pybind11::object();
    }
  }
  auto out = pybind11::reinterpret_steal<pybind11::object>(v);
  if (out.is_none()) return pybind11::object();
  return out;
}

// mapping.get(key) of any mapping, a None value kept; nullopt when absent.
inline std::optional<pybind11::object> get_any(pybind11::handle mapping, const char* key) {
  if (PyDict_Check(mapping.ptr())) {
    PyObject* v = PyDict_GetItemString(mapping.ptr(), key);
    if (!v) return std::nullopt;
    return pybind11::reinterpret_borrow<pybind11::object>(v);
  }
  pybind11::object sentinel = pybind11::module_::import("builtins").attr("object")();
  pybind11::object v = pybind11::reinterpret_borrow<pybind11::object>(mapping).attr("get")(key, sentinel);
  if (v.is(sentinel)) return std::nullopt;
  return v;
}

// mapping.pop(key, None).
inline pybind11::object pop(pybind11::handle mapping, const char* key) {
  return pybind11::reinterpret_borrow<pybind11::object>(mapping).attr("pop")(key, pybind11::none());
}

// mapping.items().
inline pybind11::object items_of(pybind11::handle mapping) {
  return pybind11::reinterpret_borrow<pybind11::object>(mapping).attr("items")();
}

// The items of any iterable as a list (a list itself is used as is).
inline pybind11::list as_list(pybind11::handle items) {
  return pybind11::list(pybind11::reinterpret_borrow<pybind11::object>(items));
}

// dict.setdefault(key, made()): the value under key, else made() put there
// (made only when absent).
template <class Make>
pybind11::object setdefault(pybind11::handle dict, pybind11::handle key, Make&& made) {
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (v) return pybind11::reinterpret_borrow<pybind11::object>(v);
  if (PyErr_Occurred()) throw pybind11::error_already_set();
  pybind11::object fresh = made();
  set_item(dict, key, fresh);
  return fresh;
}

// del mapping[key] when present; whether it was.
inline bool discard(pybind11::handle mapping, pybind11::handle key) {
  if (PyObject_DelItem(mapping.ptr(), key.ptr()) == 0) return true;
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw pybind11::error_already_set();
  PyErr_Clear();
  return false;
}

// bool(obj); a null handle or None is false.
inline bool truthy(pybind11::handle obj) {
  if (!obj || obj.is_none()) return false;
  const int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw pybind11::error_already_set();
  return r == 1;
}

// key in container; a null handle or None holds nothing.
inline bool contains(pybind11::handle container, pybind11::handle key) {
  if (!container || container.is_none()) return false;
  const int r = PySequence_Contains(container.ptr(), key.ptr());
  if (r < 0) throw pybind11::error_already_set();
  return r == 1;
}

// One record as a JSON value with only the keys a pass reads (a value that
// is not a dict is converted whole, so the pass reports it).
inline core::Json record_keys(pybind11::handle r, std::initializer_list<const char*> keys) {
  if (!PyDict_Check(r.ptr())) return from_python(r);
  core::Json rec = core::Json::object();
  for (const char* k : keys)
    if (PyObject* v = PyDict_GetItemString(r.ptr(), k)) rec[k] = from_python(v);
  return rec;
}

// The records of an iterable, each as record_keys gives it.
inline core::Json records_in(pybind11::handle results, std::initializer_list<const char*> keys) {
  if (results.is_none()) throw core::TypeError("results must be a list of records, not None");
  core::Json out = core::Json::array();
  for (pybind11::handle r : results) out.push_back(record_keys(r, keys));
  return out;
}

// list.append(v); a list-like object that is no list is called by name.
inline void append(pybind11::handle list, pybind11::handle v) {
  if (!PyList_Check(list.ptr())) {
    list.attr("append")(v);
    return;
  }
  if (PyList_Append(list.ptr(), v.ptr()) != 0) throw pybind11::error_already_set();
}

// set.add(v); a set-like object that is no set is called by name.
inline void add(pybind11::handle set, pybind11::handle v) {
  if (!PyAnySet_Check(set.ptr())) {
    set.attr("add")(v);
    return;
  }
  if (PySet_Add(set.ptr(), v.ptr()) != 0) throw pybind11::error_already_set();
}

// Appends v unless the list holds an equal value already (a list that is
// None raises, as `v in None` does).
inline void append_missing(pybind11::handle list, pybind11::handle v) {
  const int r = PySequence_Contains(list.ptr(), v.ptr());
  if (r < 0) throw pybind11::error_already_set();
  if (r == 0) append(list, v);
}

// Takes out of a dict every key `keep` does not hold; the keys taken, in
// the dict's order.
inline pybind11::list drop_keys_outside(const pybind11::dict& table, pybind11::handle keep) {
  pybind11::list gone;
  for (auto item : table)
    if (!contains(keep, item.first)) append(gone, item.first);
  for (pybind11::handle key : gone) discard(table, key);
  return gone;
}

}  // namespace core::py
