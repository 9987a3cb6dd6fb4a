/*
 * Puts Json back onto live Python objects along two paths. update_in_place picks the dict or the
 * list merge by the target's kind, and both merges call it again wherever an old element and its
 * new value are of the same kind. TreeWriteBack first loads dicts into Json and records, under one
 * index per dict, the dict, its children list and its starting values. Storing follows the hidden
 * id back to that record, so the load must come first and on the same TreeWriteBack.
 */
#include "core/py/writeback.h"

#include <string>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"

namespace core::py {

namespace {
// A tuple or set is refused for a dict target, so callers replace the old element with a fresh
// object instead of merging into it.
bool mergeable(pyb::handle target, const Json& v) {
  if (PyDict_Check(target.ptr())) return v.is_object() && !is_tuple(v) && !is_set(v);
  if (PyList_Check(target.ptr())) return v.is_array();
  return false;
}

// Positions that both sides have come first, then the cut or the growth. With 5 old items and 3
// new ones, common is 3 and the slice from 3 to 5 goes; with 2 old and 4 new, items 2 and 3 are
// appended.
void update_list(pyb::handle target, const Json& value) {
  PyObject* lst = target.ptr();
  const Py_ssize_t have = PyList_GET_SIZE(lst);
  const Py_ssize_t want = static_cast<Py_ssize_t>(value.size());
  const Py_ssize_t common = have < want ? have : want;
  for (Py_ssize_t i = 0; i < common; ++i) {
    PyObject* cur = PyList_GET_ITEM(lst, i);
    const Json& v = value[static_cast<std::size_t>(i)];
    if (mergeable(cur, v)) {
      update_in_place(cur, v);
    } else {
      // Converted before the slot is touched, so a conversion that throws leaves the old item in
      // place.
      PyObject* nv = to_python(v).release().ptr();
      // The macro takes over the new reference without dropping the old one. That is released by
      // hand, and only once the slot no longer points at it, since the release may run Python
      // code.
      PyList_SET_ITEM(lst, i, nv);
      Py_DECREF(cur);
    }
  }
  if (want < have) {
    // A null replacement deletes the slice.
    if (PyList_SetSlice(lst, want, have, nullptr) != 0) throw pyb::error_already_set();
  }
  for (Py_ssize_t i = have; i < want; ++i) {
    if (PyList_Append(lst, to_python(value[static_cast<std::size_t>(i)]).ptr()) != 0)
      throw pyb::error_already_set();
  }
}

void update_dict(pyb::handle target, const Json& value) {
  PyObject* d = target.ptr();
  // Keys are gathered first and deleted afterwards, because a dict must not change size while it
  // is iterated.
  std::vector<pyb::object> drop;
  for (auto kv : pyb::reinterpret_borrow<pyb::dict>(target))
    if (!PyUnicode_Check(kv.first.ptr()) || !value.contains(utf8(kv.first)))
      drop.push_back(pyb::reinterpret_borrow<pyb::object>(kv.first));
  for (auto& k : drop)
    if (PyDict_DelItem(d, k.ptr()) != 0) throw pyb::error_already_set();
  // Holds the keys in the value's order, which the order check further down compares against.
  std::vector<pyb::str> keys;
  keys.reserve(value.size());
  for (const auto& kv : value.items()) {
    keys.push_back(str_of(kv.key()));
    // A borrowed reference. Null means either a missing key or a failed lookup, and only the error
    // indicator tells them apart.
    PyObject* cur = PyDict_GetItemWithError(d, keys.back().ptr());
    if (!cur && PyErr_Occurred()) throw pyb::error_already_set();
    if (cur && mergeable(cur, kv.value())) {
      update_in_place(cur, kv.value());
    } else if (PyDict_SetItem(d, keys.back().ptr(), to_python(kv.value()).ptr()) != 0) {
      throw pyb::error_already_set();
    }
  }
  // A new key that belongs before existing ones: re-insert in the value's
  // order, keeping the value objects.
  Py_ssize_t pos = 0, i = 0;
  PyObject *k, *v;
  // The dict now holds exactly the value's keys, so i stays within keys. A dict with b, c and a
  // value with a, b, c gives b, c, a here, and the first comparison already fails.
  bool same = true;
  while (same && PyDict_Next(d, &pos, &k, &v)) same = PyUnicode_Compare(k, keys[i++].ptr()) == 0;
  if (same) return;
  // Own references are taken before the clear, which would otherwise free values that only the
  // dict holds.
  std::vector<pyb::object> vals;
  vals.reserve(keys.size());
  for (auto& key : keys) vals.push_back(pyb::reinterpret_borrow<pyb::object>(PyDict_GetItem(d, key.ptr())));
  PyDict_Clear(d);
  for (std::size_t j = 0; j < keys.size(); ++j)
    if (PyDict_SetItem(d, keys[j].ptr(), vals[j].ptr()) != 0) throw pyb::error_already_set();
}
}  // namespace

// Applies the same kind test as mergeable, but a mismatch throws: the caller's own object cannot
// be swapped for another from here.
void update_in_place(pyb::handle target, const Json& value) {
  DepthGuard guard;
  if (PyDict_Check(target.ptr()) && value.is_object() && !is_tuple(value) && !is_set(value))
    return update_dict(target, value);
  if (PyList_Check(target.ptr()) && value.is_array()) return update_list(target, value);
  throw TypeError("in-place update needs a dict or list of the same kind as the value");
}

Json TreeWriteBack::load_list(pyb::handle list) {
  DepthGuard guard;
  Json out = Json::array();
  for (pyb::handle v : pyb::reinterpret_borrow<pyb::list>(list)) out.push_back(load_value(v));
  return out;
}

// A dict standing directly in a list becomes an item with an id. Other values, nested lists
// included, are converted whole and come back as new objects.
Json TreeWriteBack::load_value(pyb::handle v) { return PyDict_Check(v.ptr()) ? load_item(v) : from_python(v); }

Json TreeWriteBack::load_item(pyb::handle d) {
  DepthGuard guard;
  // The three vectors grow together, so one id indexes them all. They are addressed by index
  // because loading the children appends to them and may move their storage.
  const std::size_t id = dicts_.size();
  dicts_.push_back(pyb::reinterpret_borrow<pyb::object>(d));
  kids_.emplace_back();
  originals_.emplace_back(Json::object());
  // Room for the keys a pass adds: growing a key vector copies its entries
  // (the children list among them).
  Json item = Json::object();
  item.get_ref<Json::object_t&>().reserve(static_cast<std::size_t>(PyDict_Size(d.ptr())) + 8);
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d.ptr(), &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) throw TypeError("keys must be str, not " + std::string(Py_TYPE(k)->tp_name));
    const std::string key = utf8(k);
    // Only an actual list is treated as children; under any other type the key is handled like an
    // ordinary value.
    if (key == "children" && PyList_Check(v)) {
      kids_[id] = pyb::reinterpret_borrow<pyb::object>(v);
      item[key] = load_list(v);
    } else {
      Json j = from_python(v);
      // The copy is what store_item later compares with to find out what the pass changed.
      originals_[id][key] = j;
      item[key] = std::move(j);
    }
  }
  // The byte 0xFD does not occur in valid UTF-8, so no key read from a Python str collides with
  // the id.
  item[kId] = id;
  return item;
}

// Writes the list's items back and makes `target` hold them, in order.
void TreeWriteBack::store_list(const Json& list, pyb::handle target) {
  DepthGuard guard;
  // The items are stored into a separate list first, so an exception on the way leaves the
  // target's own contents as they were.
  pyb::list items;
  for (const Json& v : list) items.append(store_value(v));
  if (PyList_SetSlice(target.ptr(), 0, PyList_GET_SIZE(target.ptr()), items.ptr()) != 0)
    throw pyb::error_already_set();
}

// The id is tested first: a loaded item returns to its own dict, an object the pass made becomes a
// new dict, and the rest, tuples and sets included, is converted.
pyb::object TreeWriteBack::store_value(const Json& v) {
  if (v.is_object() && v.contains(kId)) return store_item(v);
  if (v.is_object() && !is_tuple(v) && !is_set(v)) return store_new_item(v);
  return to_python(v);
}

pyb::object TreeWriteBack::store_item(const Json& item) {
  DepthGuard guard;
  const std::size_t id = item[kId].get<std::size_t>();
  pyb::object d = dicts_[id];
  // Storing does not grow originals_, so this reference stays valid through the recursion into
  // store_list.
  const Json& before = originals_[id];
  // Keys a pass removed (none of ours does, but keep the mirror exact).
  std::vector<pyb::object> gone;
  for (auto kv : pyb::reinterpret_borrow<pyb::dict>(d))
    if (!item.contains(utf8(kv.first))) gone.push_back(pyb::reinterpret_borrow<pyb::object>(kv.first));
  for (auto& k : gone) PyDict_DelItem(d.ptr(), k.ptr());
  for (const auto& kv : item.items()) {
    const std::string& key = kv.key();
    if (key == kId) continue;
    pyb::str pkey(key);
    if (key == "children" && kv.value().is_array()) {
      // A dict that had a children list gets that same list refilled; one without gets a new list.
      if (kids_[id]) {
        store_list(kv.value(), kids_[id]);
        if (PyDict_GetItem(d.ptr(), pkey.ptr()) != kids_[id].ptr()) d[pkey] = kids_[id];
      } else {
        pyb::list fresh;
        store_list(kv.value(), fresh);
        d[pkey] = fresh;
      }
      continue;
    }
    auto was = before.find(key);
    // Equal to what was loaded, so the Python value is not even looked up.
    if (was != before.end() && *was == kv.value()) continue;
    PyObject* cur = PyDict_GetItem(d.ptr(), pkey.ptr());
    if (cur && mergeable(cur, kv.value())) update_in_place(cur, kv.value());
    else d[pkey] = to_python(kv.value());
  }
  return d;
}

// The children go through store_list and the other values through store_value, so a loaded item
// that the pass moved under a new dict still comes back as its original dict.
pyb::object TreeWriteBack::store_new_item(const Json& item) {
  DepthGuard guard;
  pyb::dict d;
  for (const auto& kv : item.items()) {
    if (kv.key() == "children" && kv.value().is_array()) {
      pyb::list fresh;
      store_list(kv.value(), fresh);
      d[pyb::str(kv.key())] = fresh;
    } else {
      d[pyb::str(kv.key())] = store_value(kv.value());
    }
  }
  return d;
}

}  // namespace core::py
