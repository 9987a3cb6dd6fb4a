// A view of host values as a tree of maps (dicts) and lists (lists and
// tuples), for a layer's walk written once over any tree: entries in order,
// look-ups by key, slices, new maps and lists, and shallow copies. Values are
// shared by identity wherever the walk passes them on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/fingerprint.h"
#include "core/py/host_values.h"

namespace core::py {

struct HostTree {
  using Value = pybind11::object;
  using Key = pybind11::object;

  static bool is_list(const Value& v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }
  static bool is_map(const Value& v) { return PyDict_Check(v.ptr()); }
  static std::size_t length(const Value& v) {
    const Py_ssize_t n = PyObject_Length(v.ptr());
    if (n < 0) throw pybind11::error_already_set();
    return static_cast<std::size_t>(n);
  }
  template <class F>
  static void each_entry(const Value& map, F&& f) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(map.ptr(), &pos, &k, &v))
      f(pybind11::reinterpret_borrow<Key>(k), pybind11::reinterpret_borrow<Value>(v));
  }
  static Value get(const Value& map, const Key& key) {
    return pybind11::reinterpret_borrow<Value>(PyDict_GetItem(map.ptr(), key.ptr()));
  }
  static Value slice(const Value& list, std::size_t k) {
    PyObject* out = PySequence_GetSlice(list.ptr(), 0, static_cast<Py_ssize_t>(k));
    if (!out) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<Value>(out);
  }
  static Value with_entry(const Value& map, const Key& key, const Value& v) {
    auto copy = pybind11::reinterpret_steal<Value>(PyDict_Copy(map.ptr()));
    if (!copy) throw pybind11::error_already_set();
    set_item(copy, key, v);
    return copy;
  }
  static std::string key_text(const Key& key) { return utf8(pybind11::str(key)); }

  // map[key], a missing key raising KeyError; map.get(key) with None and a
  // missing key alike an empty value.
  static Value item(const Value& map, std::string_view key) { return get_item(map, str_of(key)); }
  static Value find(const Value& map, std::string_view key) { return lookup(map, str_of(key)); }
  static bool truthy(const Value& v) { return core::py::truthy(v); }
  static bool has(const Value& container, std::string_view key) { return contains(container, str_of(key)); }
  static Value at(const Value& list, std::size_t i) {
    PyObject* out = PySequence_GetItem(list.ptr(), static_cast<Py_ssize_t>(i));
    if (!out) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<Value>(out);
  }
  // An item equal to v among a list's (v in list).
  static bool holds(const Value& list, const Value& v) { return contains(list, v); }
  static bool is_text(const Value& v) { return v && PyUnicode_Check(v.ptr()); }
  static bool is_number(const Value& v) { return v && (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())); }
  // A text's own characters (TypeError for another value); the host's str()
  // of any value.
  static std::string text_of(const Value& v) { return name_arg(v, "text"); }
  static std::string shown(const Value& v) { return utf8(pybind11::str(v)); }
  static Value text(std::string_view s) { return str_of(s); }
  static Value new_map() { return pybind11::dict(); }
  static Value new_list() { return pybind11::list(); }
  // A new map with the items of a mapping; an empty value gives an empty one.
  static Value copy_map(const Value& v) { return items_copy(v); }
  static void set(Value& map, std::string_view key, const Value& v) { set_item(map, str_of(key), v); }
  static void append(Value& list, const Value& v) { core::py::append(list, v); }
  template <class F>
  static void each(const Value& items, F&& f) {
    for (pybind11::handle x : items) f(pybind11::reinterpret_borrow<Value>(x));
  }
  // The same: a host value's items are changed in place through any reference.
  template <class F>
  static void each_mut(const Value& items, F&& f) {
    for (pybind11::handle x : items) {
      Value item = pybind11::reinterpret_borrow<Value>(x);
      f(item);
    }
  }
  // A record as a core value with only `keys` (record_keys).
  static core::Json fields(const Value& record, std::initializer_list<const char*> keys) {
    return record_keys(record, keys);
  }
  // A record's field: a dict's entry or an object's attribute, None when
  // absent.
  static Value field(const Value& record, const char* name) { return field_of(record, name); }
  static bool text_is(const Value& v, std::string_view want) { return core::py::is_text(v, want); }
  // A list that grows in place (a tuple does not).
  static bool is_growable(const Value& v) { return v && PyList_Check(v.ptr()); }
  // The key made once by the walk (text()).
  static void erase(Value& map, const Value& key) { discard(map, key); }
  // a + b, as the host adds them.
  static Value concat(const Value& a, const Value& b) {
    PyObject* out = PyNumber_Add(a.ptr(), b.ptr());
    if (!out) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<Value>(out);
  }
  // f on a list's last item, or on a record's field: a host value is changed
  // in place through any reference.
  template <class F>
  static void with_last(Value& list, F&& f) {
    const std::size_t n = length(list);
    if (n == 0) return;
    Value item = at(list, n - 1);
    f(item);
  }
  template <class F>
  static void with_field(Value& record, const char* name, F&& f) {
    Value v = field(record, name);
    f(v);
  }
  template <class F>
  static void with_at(Value& list, std::size_t i, F&& f) {
    Value item = at(list, i);
    f(item);
  }
  static bool begins_with(const Value& v, std::string_view prefix) { return core::py::begins_with(v, prefix); }
  // The key an id is matched by (id_key).
  static std::string id_key(const Value& id) { return core::py::id_key(id); }
  // each_mut with a list's items read in place (its size read at each step).
  template <class F>
  static void each_item(const Value& items, F&& f) {
    if (!PyList_Check(items.ptr())) return each_mut(items, std::forward<F>(f));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
      Value item = pybind11::reinterpret_borrow<Value>(PyList_GET_ITEM(items.ptr(), i));
      f(item);
    }
  }
  // A count read as count_of does (0 when absent); a count made.
  static std::int64_t count(const Value& v) { return v ? count_of(v) : 0; }
  static Value number(std::int64_t n) { return pybind11::int_(n); }
  // find and set by a key made once (text()).
  static Value find_at(const Value& map, const Value& key) { return lookup(map, key); }
  static void put(const Value& map, const Value& key, const Value& v) { set_item(map, key, v); }

  // map.pop(key, None), by a key value.
  static void drop(Value& map, const Key& key) { discard(map, key); }
  static bool is_present(const Value& v) { return static_cast<bool>(v); }
  // A str exactly equal to the ASCII text s.
  static bool is_text_of(const Value& v, const char* s) {
    return v && PyUnicode_Check(v.ptr()) && PyUnicode_CompareWithASCIIString(v.ptr(), s) == 0;
  }
  // File-system bytes as the host's str (undecodable bytes escaped), and a
  // list of such strs (or paths) back as bytes.
  static Value path(const std::string& bytes) { return fs_str(bytes); }
  static std::vector<std::string> path_items(const Value& items) { return fs_path_items(items, "an other_files entry"); }
  static Value flag(bool b) { return pybind11::bool_(b); }
  // A copy of a map (dict(v)), any other value itself.
  static Value copy_or_same(const Value& v) { return dict_copy_or_same(v); }
  // v[i] of any subscriptable value.
  static Value nth(const Value& v, std::size_t i) {
    if (PyList_Check(v.ptr()) && i < static_cast<std::size_t>(PyList_GET_SIZE(v.ptr())))
      return pybind11::reinterpret_borrow<Value>(PyList_GET_ITEM(v.ptr(), static_cast<Py_ssize_t>(i)));
    return get_item(v, pybind11::int_(i));
  }
  // A value as a key: itself.
  static Key key_of(const Value& v) { return v; }
  // a == b, an absent value compared as None.
  static bool equal(const Value& a, const Value& b) {
    const int r = PyObject_RichCompareBool((a ? a.ptr() : Py_None), (b ? b.ptr() : Py_None), Py_EQ);
    if (r < 0) throw pybind11::error_already_set();
    return r == 1;
  }

  // Keys that are values, removal, sets, and core values made host values.
  static bool has_key(const Value& map, const Value& key) { return contains(map, key); }
  static Value item_of(const Value& map, const Value& key) { return get_item(map, key); }
  static Value find_of(const Value& map, const Value& key) { return lookup(map, key); }
  static void remove(const Value& map, std::string_view key) { discard(map, str_of(key)); }
  // map[key][field] = v; map.get(key) without field (when both are there).
  static void set_in(const Value& map, const Value& key, std::string_view field, const Value& v) {
    set_item(get_item(map, key), str_of(field), v);
  }
  static void remove_in(const Value& map, const Value& key, std::string_view field) {
    if (Value record = lookup(map, key)) discard(record, str_of(field));
  }
  // map.get(key) taken out of the map; a None value is left in place.
  static Value take(const Value& map, std::string_view key) {
    Value k = str_of(key), v = lookup(map, k);
    if (v) discard(map, k);
    return v;
  }
  static Value new_set() { return pybind11::set(); }
  static void add(Value& set, const Value& v) { core::py::add(set, v); }
  static Value json(const core::Json& j) { return to_python(j); }
  // A map's value under key, None kept (an empty value when there is none
  // or v is no map); keys made once and pairs as keys.
  static Value map_field(const Value& v, const char* key) {
    if (!v || !PyDict_Check(v.ptr())) return Value();
    return pybind11::reinterpret_borrow<Value>(PyDict_GetItemString(v.ptr(), key));
  }
  static Key key(std::string_view s) { return str_of(s); }
  // A key's text (TypeError naming `what` for another key); a value's text
  // as a label shows it (None and a value without one as nothing).
  static std::string name_of(const Key& key, const char* what) { return name_arg(key, what); }
  static std::string label(const Value& v) { return shown_text(v); }
  // A value as a core value (the bridge's reading).
  static core::Json as_json(const Value& v) { return from_python(v); }
  static Key pair(const Value& a, const Value& b) {
    PyObject* out = PyTuple_Pack(2, a.ptr(), b.ptr());
    if (!out) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<Key>(out);
  }
  // An object's attributes (a session's fields) and the small values they hold.
  static Value attr(const Value& obj, const char* name, Value fallback) {
    return attr_or(obj, name, std::move(fallback));
  }
  // getattr(obj, name, fallback): one read, any failure giving the fallback.
  static Value read_attr(const Value& obj, const char* name, const Value& fallback) {
    return pybind11::getattr(obj, name, fallback);
  }
  static bool has_attr(const Value& obj, const char* name) { return pybind11::hasattr(obj, name); }
  static void set_attr(Value& obj, const char* name, const Value& v) { pybind11::setattr(obj, name, v); }
  static Value none() { return pybind11::none(); }
  static bool is_none(const Value& v) { return v.is_none(); }
  static long long integer(const Value& v) { return v.cast<long long>(); }
  // map.get(key): None for a missing key.
  static Value get_or_none(const Value& map, std::string_view key) {
    Value v = lookup(map, str_of(key));
    return v ? v : none();
  }
  // A list proper (no tuple), one a value may be appended to.
  static bool is_plain_list(const Value& v) { return PyList_Check(v.ptr()); }
  // The list cut to its last n items, in place.
  static void keep_last(Value& list, std::size_t n) {
    const Py_ssize_t size = PyList_GET_SIZE(list.ptr()), kept = static_cast<Py_ssize_t>(n);
    if (size > kept && PyList_SetSlice(list.ptr(), 0, size - kept, nullptr) != 0) throw pybind11::error_already_set();
  }
  // A member that must be there (AttributeError else); a truth value; the
  // value as a core value and back.
  static Value member(const Value& obj, const char* name) { return obj.attr(name); }
  static Value boolean(bool b) { return pybind11::bool_(b); }
  static core::Json core(const Value& v) { return from_python(v, true); }
  static Value of_core(const core::Json& v) { return to_python(v); }
  // The host's str() of a value as text, "" for none; an integer read as an
  // argument named `what`.
  static std::string shown_or_empty(const Value& v) { return shown_text(v); }
  static std::int64_t whole(const Value& v, const char* what) { return int_arg(v, what); }
  // Whether a value read out of another is that value itself (else a copy).
  static constexpr bool shares = true;
  // A new list of these items, in order, taken out of the vector (left empty).
  static Value list_of(std::vector<Value>& items) {
    pybind11::list out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), items[i].release().ptr());
    items.clear();
    return out;
  }
  // A text as an argument named `what` (str_arg: a lone surrogate raises).
  static std::string strict_text(const Value& v, const char* what) { return str_arg(v, what); }
  // A map argument (TypeError naming `what` for another value).
  static Value map_arg(const Value& v, const char* what) { return dict_arg(v, what); }
  // Takes out of a map every key `keep` does not hold; the keys taken, as a set.
  static Value drop_outside(Value& map, const Value& keep) {
    return pybind11::set(drop_keys_outside(pybind11::reinterpret_borrow<pybind11::dict>(map), keep));
  }

  // An int proper (no bool); the name of a value's type, as errors show it.
  static bool is_int(const Value& v) { return v && PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr()); }
  static std::string type_name(const Value& v) { return Py_TYPE(v.ptr())->tp_name; }
  // The very same value (both absent alike); a value's fingerprint (none
  // for a form without one).
  static bool same(const Value& a, const Value& b) { return a.ptr() == b.ptr(); }
  static std::optional<std::uint64_t> fingerprint(const Value& v) { return core::py::fingerprint(v); }


  // A number as a real: an int within 64 bits or a float; none for a bool,
  // an absent value or any other.
  static std::optional<double> real(const Value& v) {
    if (!v || PyBool_Check(v.ptr())) return std::nullopt;
    if (PyFloat_Check(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    if (!PyLong_Check(v.ptr())) return std::nullopt;
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    return static_cast<double>(n);
  }
  // A value as a core value; one the bridge cannot carry as its str() text
  // when it is true, else null.
  static core::Json core_or_shown(const Value& v) {
    try {
      return from_python(v);
    } catch (const std::exception&) {
      return core::py::truthy(v) ? core::Json(utf8(pybind11::str(v))) : core::Json();
    }
  }
};

}  // namespace core::py
