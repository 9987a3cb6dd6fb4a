// Memos of host values kept between calls: a value read from a caller's
// table once per key (a lookup over the host's own table converts only the
// entries it is asked for, each the first time); values measured of host
// records, keyed by each record's identity with a shallow print of its
// fields, so a record whose fields were replaced or whose lists' maps changed
// in place is measured again; and a C++ object held on a host object's
// attribute.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/dict.h"

namespace core::py {

template <class V>
class Memo {
 public:
  // The value under `key`, made by `read` (nullopt: absent) when first asked
  // for; null when absent. A read that raises caches nothing.
  template <class Read>
  const V* get(std::string key, Read&& read) const {
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      std::optional<V> v = read();
      it = cache_.emplace(std::move(key), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  // The entry `key` of a host table (a null handle or None: none), read by
  // `read` the first time; null when absent.
  template <class Read>
  const V* entry(pybind11::handle table, std::string_view key, Read&& read) const {
    return get(std::string(key), [&]() -> std::optional<V> {
      if (pybind11::object v = lookup(table, str_of(key))) return read(v);
      return std::nullopt;
    });
  }
  // The same for table[outer][inner].
  template <class Read>
  const V* entry(pybind11::handle table, std::string_view outer, std::string_view inner, Read&& read) const;

 private:
  mutable std::unordered_map<std::string, std::optional<V>> cache_;
};

// The key of a two-part look-up.
inline std::string memo_key(std::string_view a, std::string_view b) {
  std::string k;
  k.reserve(a.size() + b.size() + 1);
  k.append(a).push_back('\0');
  k.append(b);
  return k;
}

template <class V>
template <class Read>
const V* Memo<V>::entry(pybind11::handle table, std::string_view outer, std::string_view inner, Read&& read) const {
  return get(memo_key(outer, inner), [&]() -> std::optional<V> {
    pybind11::object in = lookup(table, str_of(outer));
    pybind11::object v = in ? lookup(in, str_of(inner)) : pybind11::object();
    if (!v) return std::nullopt;
    return read(v);
  });
}

// The shallow print of a record: a dict's keys and values, each list
// value's size and items, and the keys and values of the maps in those
// lists. It holds its objects, so an id is never reused while it lives.
inline std::vector<pybind11::object> shallow_print(pybind11::handle record) {
  std::vector<pybind11::object> out;
  if (!PyDict_Check(record.ptr())) return out;
  const auto keep = [&](PyObject* o) { out.push_back(pybind11::reinterpret_borrow<pybind11::object>(o)); };
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(record.ptr(), &pos, &key, &value)) {
    keep(key);
    keep(value);
    if (!PyList_Check(value)) continue;
    out.push_back(pybind11::int_(PyList_GET_SIZE(value)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
      PyObject* item = PyList_GET_ITEM(value, i);
      keep(item);
      if (!PyDict_Check(item)) continue;
      PyObject *k = nullptr, *v = nullptr;
      Py_ssize_t at = 0;
      while (PyDict_Next(item, &at, &k, &v)) {
        keep(k);
        keep(v);
      }
    }
  }
  return out;
}

// Whether a record's print now would hold the objects of `print` (the sizes,
// fresh ints, and any two exact ints, by value), read off the record itself.
inline bool matches_print(const std::vector<pybind11::object>& print, pybind11::handle record) {
  std::size_t at = 0;
  const auto next_is = [&](PyObject* o) {
    if (at == print.size()) return false;
    PyObject* held = print[at++].ptr();
    if (held == o) return true;
    return PyLong_CheckExact(held) && PyLong_CheckExact(o) && PyObject_RichCompareBool(held, o, Py_EQ) == 1;
  };
  const auto next_is_size = [&](Py_ssize_t n) {
    if (at == print.size()) return false;
    PyObject* held = print[at++].ptr();
    if (!PyLong_CheckExact(held)) return false;
    const Py_ssize_t size = PyLong_AsSsize_t(held);
    if (size == -1 && PyErr_Occurred()) PyErr_Clear();
    return size == n;
  };
  if (!PyDict_Check(record.ptr())) return print.empty();
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(record.ptr(), &pos, &key, &value)) {
    if (!next_is(key) || !next_is(value)) return false;
    if (!PyList_Check(value)) continue;
    if (!next_is_size(PyList_GET_SIZE(value))) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
      PyObject* item = PyList_GET_ITEM(value, i);
      if (!next_is(item)) return false;
      if (!PyDict_Check(item)) continue;
      PyObject *k = nullptr, *v = nullptr;
      Py_ssize_t in = 0;
      while (PyDict_Next(item, &in, &k, &v))
        if (!next_is(k) || !next_is(v)) return false;
    }
  }
  return at == print.size();
}

// One measured value per record, measured again when the record's print
// changed. Use with the GIL held.
template <class T>
class RecordMemo {
 public:
  // The values of every record of `records`, in order; entries of records
  // that left the list are dropped.
  template <class Measure>
  std::vector<T> values(const pybind11::list& records, const Measure& measure) {
    std::unordered_map<PyObject*, Entry> next;
    std::vector<T> out;
    out.reserve(records.size());
    for (pybind11::handle record : records) {
      auto kept = next.find(record.ptr());
      if (kept == next.end()) {
        auto old = entries_.find(record.ptr());
        if (old != entries_.end() && matches_print(old->second.print, record))
          kept = next.emplace(record.ptr(), std::move(old->second)).first;
        else
          kept = next.emplace(record.ptr(), made(record, measure)).first;
      }
      out.push_back(kept->second.value);
    }
    entries_ = std::move(next);
    return out;
  }

  // Measures one record again and keeps its value.
  template <class Measure>
  T refresh(pybind11::handle record, const Measure& measure) {
    Entry e = made(record, measure);
    T value = e.value;
    entries_.insert_or_assign(record.ptr(), std::move(e));
    return value;
  }

 private:
  struct Entry {
    pybind11::object record;
    std::vector<pybind11::object> print;
    T value{};
  };

  template <class Measure>
  static Entry made(pybind11::handle record, const Measure& measure) {
    Entry e{pybind11::reinterpret_borrow<pybind11::object>(record), shallow_print(record), T{}};
    e.value = measure(record);
    return e;
  }

  std::unordered_map<PyObject*, Entry> entries_;
};

// The T held on obj's attribute `field` (a capsule named by it), made and
// set there when the attribute holds none. `field` must be a literal: the
// capsule keeps its address.
template <class T>
T& held_on(const pybind11::object& obj, const char* field) {
  if (pybind11::hasattr(obj, field)) {
    pybind11::object held = obj.attr(field);
    if (PyCapsule_CheckExact(held.ptr()) && PyCapsule_IsValid(held.ptr(), field))
      return *static_cast<T*>(PyCapsule_GetPointer(held.ptr(), field));
  }
  pybind11::capsule held(new T(), field, [](PyObject* o) {
    delete static_cast<T*>(PyCapsule_GetPointer(o, PyCapsule_GetName(o)));
  });
  obj.attr(field) = held;
  return *static_cast<T*>(PyCapsule_GetPointer(held.ptr(), field));
}

}  // namespace core::py
