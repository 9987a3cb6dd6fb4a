// Host values of the engine's tables, made in one pass: texts through one
// PyStrings (each distinct text one str object), ordered maps as dicts in
// their order (a std::map in its key order), ordered sets as sets, pairs
// (std::pair too) as tuples, optionals as None when empty, JSON values as the
// bridge makes them, other sequences as lists.
// A record type of a module's own gets its host form by specialising
// HostForm<T> with `static pybind11::object make(const T&, PyStrings&)`.
// from_host reads such tables back: see there.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/ordered.h"
#include "core/py/bridge.h"
#include "core/py/args.h"
#include "core/py/capi.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/strings.h"

namespace core::py {

template <class T>
struct HostForm {};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_ordered_map : std::false_type {};
template <class K, class V>
struct is_ordered_map<core::OrderedMap<K, V>> : std::true_type {
  using key_type = K;
  using mapped_type = V;
};
template <class T>
struct is_std_map : std::false_type {};
template <class K, class V>
struct is_std_map<std::map<K, V>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_ordered_set : std::false_type {};
template <class K>
struct is_ordered_set<core::OrderedSet<K>> : std::true_type {};
}  // namespace detail

template <class T>
pybind11::object host_value(const T& v, PyStrings& s);

// A sequence as a tuple of its items' host values.
template <class Seq>
pybind11::tuple host_tuple(const Seq& items, PyStrings& s) {
  pybind11::tuple out(static_cast<std::size_t>(items.size()));
  Py_ssize_t i = 0;
  for (const auto& x : items) PyTuple_SET_ITEM(out.ptr(), i++, host_value(x, s).release().ptr());
  return out;
}

template <class T>
pybind11::object host_value(const T& v, PyStrings& s) {
  if constexpr (requires { HostForm<T>::make(v, s); }) {
    return HostForm<T>::make(v, s);
  } else if constexpr (std::is_same_v<T, core::Json>) {
    return to_python(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return s(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return pybind11::bool_(v);
  } else if constexpr (std::is_integral_v<T>) {
    return pybind11::int_(static_cast<std::int64_t>(v));
  } else if constexpr (detail::is_optional<T>::value) {
    return v ? host_value(*v, s) : pybind11::none();
  } else if constexpr (std::is_same_v<T, core::StrPair>) {
    return pybind11::make_tuple(s(v.first), s(v.second));
  } else if constexpr (detail::is_pair<T>::value) {
    return pybind11::make_tuple(host_value(v.first, s), host_value(v.second, s));
  } else if constexpr (detail::is_ordered_map<T>::value) {
    pybind11::dict out;
    for (const auto& e : v) dict_set(out.ptr(), host_value(e.key, s).ptr(), host_value(e.value, s).ptr());
    return out;
  } else if constexpr (detail::is_std_map<T>::value) {
    pybind11::dict out;
    for (const auto& [key, value] : v) dict_set(out.ptr(), host_value(key, s).ptr(), host_value(value, s).ptr());
    return out;
  } else if constexpr (detail::is_ordered_set<T>::value) {
    pybind11::set out;
    for (const auto& k : v)
      if (PySet_Add(out.ptr(), host_value(k, s).ptr()) != 0) throw pybind11::error_already_set();
    return out;
  } else {
    pybind11::list out = new_list(static_cast<std::size_t>(v.size()));
    Py_ssize_t i = 0;
    for (const auto& x : v) PyList_SET_ITEM(out.ptr(), i++, host_value(x, s).release().ptr());
    return out;
  }
}

// The same for a table whose host form is known to be a dict, a set or a list.
template <class T>
pybind11::dict host_dict(const T& v, PyStrings& s) {
  return pybind11::reinterpret_steal<pybind11::dict>(host_value(v, s).release());
}
template <class T>
pybind11::set host_set(const T& v, PyStrings& s) {
  return pybind11::reinterpret_steal<pybind11::set>(host_value(v, s).release());
}
template <class T>
pybind11::list host_list(const T& v, PyStrings& s) {
  return pybind11::reinterpret_steal<pybind11::list>(host_value(v, s).release());
}

// The host value of a table, its texts shared through a PyStrings of its own.
template <class T>
pybind11::object to_host(const T& v) {
  PyStrings s;
  return host_value(v, s);
}

// A pass over a run's records as a host function: each record cut to
// `Keys` (records_in), `Pass` run over them without the GIL, its result as
// host values.
template <auto Pass, const std::initializer_list<const char*>& Keys>
pybind11::object over_records(pybind11::handle results) {
  const core::Json recs = records_in(results, Keys);
  return to_host(nogil([&] { return Pass(recs); }));
}

// Each entry of `table` written into the caller's mapping (mapping[k] = v).
template <class Map>
void update_mapping(pybind11::handle mapping, const Map& table, PyStrings& s) {
  for (const auto& e : table) set_item(mapping, host_value(e.key, s), host_value(e.value, s));
}

// Each of `items` added to the caller's set (set.add).
template <class Items>
void add_each(pybind11::handle set, const Items& items, PyStrings& s) {
  for (const auto& x : items) add(set, host_value(x, s));
}

// The names a reader gives the texts it reads, one per level of a table: a
// map's keys, then its values' (a record type takes as many as it reads).
using Whats = const char* const*;

// A record type of a module's own is read by specialising HostRead<T> with
// `static T read(pybind11::handle, Whats)`.
template <class T>
struct HostRead {};

// A core table read from its host form, the mirror of host_value: a text by
// name_arg, a list of texts by stored_names, another sequence item by item,
// an ordered map entry by entry of its items() (the value read before the
// key). `what` names the texts of each level in turn.
template <class T>
T from_host(pybind11::handle h, Whats what) {
  if constexpr (requires { HostRead<T>::read(h, what); }) {
    return HostRead<T>::read(h, what);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return name_arg(h, what[0]);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return stored_names(h, what[0]);
  } else if constexpr (detail::is_ordered_map<T>::value) {
    T out;
    for_each_item(h, [&](pybind11::handle k, pybind11::handle v) {
      auto value = from_host<typename detail::is_ordered_map<T>::mapped_type>(v, what + 1);
      out.set(from_host<typename detail::is_ordered_map<T>::key_type>(k, what), std::move(value));
    });
    return out;
  } else {
    T out;
    for (pybind11::handle x : h) out.push_back(from_host<typename T::value_type>(x, what));
    return out;
  }
}

template <class T>
T from_host(pybind11::handle h, std::initializer_list<const char*> what) {
  return from_host<T>(h, what.begin());
}

}  // namespace core::py
